# highway, libjxl's SIMD layer: its CMake build, the static library alone.
#
# Its run-time dispatch is limited to SSSE3, SSE4 and the portable code: for
# 256-bit and 512-bit vectors GCC on Windows spills registers to stack slots
# it takes to be 32-byte aligned, which Windows does not guarantee (GCC bug
# 54412: a fault on some calls on Windows, never under Wine), so the AVX2
# and AVX-512 targets are disabled (HWY_AVX2 | HWY_AVX3 | HWY_AVX3_DL; the
# 32-bit build has none of them anyway). jxl.cmake gives libjxl the same mask.
string(APPEND ZAN_CXX_FLAGS " -DHWY_DISABLED_TARGETS=896")
zan_cmake_project(ARGS -DHWY_FORCE_STATIC_LIBS=ON -DHWY_ENABLE_CONTRIB=OFF -DHWY_ENABLE_EXAMPLES=OFF
                  -DHWY_ENABLE_TESTS=OFF -DHWY_ENABLE_INSTALL=ON -DHWY_SYSTEM_GTEST=ON
                  INSTALL)
