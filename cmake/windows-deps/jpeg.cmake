# libjpeg-turbo: its CMake build with the SIMD code (nasm), the static
# libjpeg alone.
zan_cmake_project(ARGS -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON
                  TARGETS jpeg-static)
file(COPY "${ZAN_BUILD}/libjpeg.a" DESTINATION "${ZAN_PREFIX}/lib")
file(COPY "${ZAN_SRC}/jpeglib.h" "${ZAN_SRC}/jmorecfg.h" "${ZAN_SRC}/jerror.h" "${ZAN_BUILD}/jconfig.h"
     DESTINATION "${ZAN_PREFIX}/include")
