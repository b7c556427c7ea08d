# brotli, which libjxl decompresses its metadata with: its CMake build, the
# three static libraries (the decoder and its common part are linked; the
# encoder only satisfies libjxl's configure), no tool, no tests.
zan_cmake_project(ARGS -DBROTLI_DISABLE_TESTS=ON
                  TARGETS brotlicommon-static brotlidec-static brotlienc-static)
foreach(part common dec enc)
  file(COPY_FILE "${ZAN_BUILD}/libbrotli${part}-static.a" "${ZAN_PREFIX}/lib/libbrotli${part}.a")
endforeach()
file(COPY "${ZAN_SRC}/c/include/brotli" DESTINATION "${ZAN_PREFIX}/include")
