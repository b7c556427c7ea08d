# libjxl: its CMake build, the decoder library (libjxl_dec: the whole
# decoding API of jxl/decode.h) alone, against our highway and brotli (and
# lcms2 for its configure). No encoder, tools, plug-ins or documentation.
#
# libjxl_threads is not built: its parallel runners use std::thread, which
# the compiler's win32 thread model lacks, so JPEG XL is decoded on the
# caller's thread. JXL_STATIC_DEFINE keeps the API free of dllexport (the
# module would export it otherwise); consumers define it too (zan::jxl).
# HWY_DISABLED_TARGETS: see hwy.cmake.
string(APPEND ZAN_CXX_FLAGS " -DHWY_DISABLED_TARGETS=896 -DJXL_STATIC_DEFINE")
zan_cmake_project(ARGS -DJPEGXL_ENABLE_TOOLS=OFF -DJPEGXL_ENABLE_DEVTOOLS=OFF -DJPEGXL_ENABLE_BENCHMARK=OFF
                  -DJPEGXL_ENABLE_EXAMPLES=OFF -DJPEGXL_ENABLE_FUZZERS=OFF -DJPEGXL_ENABLE_VIEWERS=OFF
                  -DJPEGXL_ENABLE_PLUGINS=OFF -DJPEGXL_ENABLE_JNI=OFF -DJPEGXL_ENABLE_DOXYGEN=OFF
                  -DJPEGXL_ENABLE_MANPAGES=OFF -DJPEGXL_ENABLE_SJPEG=OFF -DJPEGXL_ENABLE_OPENEXR=OFF
                  -DJPEGXL_ENABLE_TCMALLOC=OFF -DJPEGXL_ENABLE_SKCMS=OFF -DJPEGXL_ENABLE_COVERAGE=OFF
                  -DJPEGXL_ENABLE_PROFILER=OFF
                  -DJPEGXL_FORCE_SYSTEM_HWY=ON -DJPEGXL_FORCE_SYSTEM_BROTLI=ON -DJPEGXL_FORCE_SYSTEM_LCMS2=ON
                  -DJPEGXL_FORCE_SYSTEM_GTEST=ON
                  "-DHWY_INCLUDE_DIR=${ZAN_DEP_hwy}/include" "-DHWY_LIBRARY=${ZAN_DEP_hwy}/lib/libhwy.a"
                  "-DBROTLI_INCLUDE_DIR=${ZAN_DEP_brotli}/include"
                  "-DBROTLICOMMON_LIBRARY=${ZAN_DEP_brotli}/lib/libbrotlicommon.a"
                  "-DBROTLIDEC_LIBRARY=${ZAN_DEP_brotli}/lib/libbrotlidec.a"
                  "-DBROTLIENC_LIBRARY=${ZAN_DEP_brotli}/lib/libbrotlienc.a"
                  "-DLCMS2_INCLUDE_DIR=${ZAN_DEP_lcms2}/include" "-DLCMS2_LIBRARY=${ZAN_DEP_lcms2}/lib/liblcms2.a"
                  TARGETS jxl_dec-static)
file(COPY_FILE "${ZAN_BUILD}/lib/libjxl_dec.a" "${ZAN_PREFIX}/lib/libjxl_dec.a")
# The public headers of the decoder: not those of the encoder, butteraugli
# or the parallel runners, which are not built.
file(GLOB headers "${ZAN_SRC}/lib/include/jxl/*.h" "${ZAN_BUILD}/lib/include/jxl/*.h")
list(FILTER headers EXCLUDE REGEX "/(encode|butteraugli|thread_parallel_runner|resizable_parallel_runner|jxl_threads_export)[^/]*\\.h$")
file(COPY ${headers} DESTINATION "${ZAN_PREFIX}/include/jxl")
