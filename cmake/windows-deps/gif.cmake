# giflib: its Makefile's libgif.a target, in a copy of the source (the
# Makefile builds in place).
file(COPY "${ZAN_SRC}/" DESTINATION "${ZAN_BUILD}")
zan_run(build COMMAND make -j${ZAN_JOBS} libgif.a "CC=${ZAN_C_COMPILER}" "AR=${ZAN_AR}" "OFLAGS=-O2 ${ZAN_C_FLAGS}"
        WORKING_DIRECTORY "${ZAN_BUILD}")
file(COPY "${ZAN_BUILD}/libgif.a" DESTINATION "${ZAN_PREFIX}/lib")
file(COPY "${ZAN_SRC}/gif_lib.h" DESTINATION "${ZAN_PREFIX}/include")
