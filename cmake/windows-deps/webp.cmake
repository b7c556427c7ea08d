# libwebp with its demuxer: its CMake build, static, with its SSE2/SSE4.1
# code (chosen at run time) and its Win32 worker thread; no tools, no mux
# library, no extras.
zan_cmake_project(ARGS -DWEBP_ENABLE_SIMD=ON -DWEBP_USE_THREAD=ON
                  -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF
                  -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF
                  -DWEBP_BUILD_LIBWEBPMUX=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_WEBP_JS=OFF
                  INSTALL)
