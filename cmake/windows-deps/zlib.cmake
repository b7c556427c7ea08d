# zlib: its own configure script, for the cross compiler through CHOST; the
# static library alone.
file(MAKE_DIRECTORY "${ZAN_BUILD}")
zan_run(configure COMMAND ${CMAKE_COMMAND} -E env "CHOST=${ZAN_TRIPLET}" "CFLAGS=-O2 ${ZAN_C_FLAGS}"
        "${ZAN_SRC}/configure" --static "--prefix=${ZAN_PREFIX}" WORKING_DIRECTORY "${ZAN_BUILD}")
zan_run(build COMMAND make -j${ZAN_JOBS} libz.a WORKING_DIRECTORY "${ZAN_BUILD}")
file(COPY "${ZAN_BUILD}/libz.a" DESTINATION "${ZAN_PREFIX}/lib")
file(COPY "${ZAN_SRC}/zlib.h" "${ZAN_BUILD}/zconf.h" DESTINATION "${ZAN_PREFIX}/include")
