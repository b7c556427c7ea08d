# libheif: its CMake build, static, with libde265 (HEVC) and dav1d (AV1)
# built in as its only decoders, no encoders, no plug-ins loaded at run time
# and no examples. The compiler's win32 thread model has no std::mutex or
# std::thread, so libheif's multithreading (its init lock and parallel tile
# decoding) is off: tiles are decoded one after another on the caller's
# thread, and heif_init/heif_deinit are not guarded against concurrent calls.
# Compressed headers (zlib) are read, as Debian's build does.
zan_cmake_project(ARGS -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF
                  -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF -DWITH_DAV1D=ON -DWITH_DAV1D_PLUGIN=OFF
                  -DWITH_X265=OFF -DWITH_AOM_DECODER=OFF -DWITH_AOM_ENCODER=OFF -DWITH_RAV1E=OFF -DWITH_SvtEnc=OFF
                  -DENABLE_MULTITHREADING_SUPPORT=OFF -DENABLE_PARALLEL_TILE_DECODING=OFF
                  -DWITH_DEFLATE_HEADER_COMPRESSION=ON
                  "-DLIBDE265_INCLUDE_DIR=${ZAN_DEP_de265}/include" "-DLIBDE265_LIBRARY=${ZAN_DEP_de265}/lib/libde265.a"
                  "-DDAV1D_INCLUDE_DIR=${ZAN_DEP_dav1d}/include" "-DDAV1D_LIBRARY=${ZAN_DEP_dav1d}/lib/libdav1d.a"
                  "-DZLIB_LIBRARY=${ZAN_DEP_zlib}/lib/libz.a" "-DZLIB_INCLUDE_DIR=${ZAN_DEP_zlib}/include"
                  INSTALL)
