# libpng: its CMake build, static only, against our zlib.
zan_cmake_project(ARGS -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF
                  "-DZLIB_LIBRARY=${ZAN_DEP_zlib}/lib/libz.a" "-DZLIB_INCLUDE_DIR=${ZAN_DEP_zlib}/include"
                  TARGETS png_static)
file(COPY "${ZAN_BUILD}/libpng16.a" DESTINATION "${ZAN_PREFIX}/lib")
file(COPY "${ZAN_SRC}/png.h" "${ZAN_SRC}/pngconf.h" "${ZAN_BUILD}/pnglibconf.h" DESTINATION "${ZAN_PREFIX}/include")
