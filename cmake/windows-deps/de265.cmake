# libde265, the HEVC decoder behind libheif: its CMake build, static, the
# library alone (no SDL, no decoder or encoder tools). Its worker threads
# are Win32 threads of its own.
#
# Debian's MinGW-w64 g++ 12 uses the win32 thread model, whose libstdc++ has
# no std::mutex; libde265 guards its global initialisation with one, so its
# sources are compiled with de265-mutex.h forced in, which supplies it.
string(APPEND ZAN_CXX_FLAGS " -include ${CMAKE_CURRENT_LIST_DIR}/de265-mutex.h")
zan_cmake_project(ARGS -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF INSTALL)
