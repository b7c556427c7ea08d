# dav1d, the AV1 decoder behind libheif: its Meson build, static, with its
# assembly (nasm) for both bit depths; no tools, tests, examples or
# documentation. On Windows it runs its worker threads through its own
# Win32 layer, so the win32 thread model of the compiler does not matter.
zan_meson_project(ARGS -Denable_asm=true -Denable_tools=false -Denable_tests=false -Denable_examples=false
                  -Denable_docs=false)
