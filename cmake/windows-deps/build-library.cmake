# Builds one codec library for the Windows modules, in a CMake script process
# of its own (started by cmake/WindowsDependencies.cmake), and installs its
# static archives and public headers into ZAN_PREFIX. The recipe ZAN_RECIPE
# (cmake/windows-deps/<name>.cmake) says how, with the helpers below.
#
# Given with -D:
#   ZAN_NAME, ZAN_RECIPE        the library and its recipe
#   ZAN_SRC                     the unpacked Debian source package (read only:
#                               other builds may share it)
#   ZAN_BUILD, ZAN_LOGS         a scratch build tree (absent) and the log folder
#   ZAN_PREFIX                  where to install (include/, lib/)
#   ZAN_DEP_<name>              the installed prefix of each dependency
#   ZAN_JOBS, ZAN_GENERATOR, ZAN_TOOLCHAIN_FILE, ZAN_TRIPLET, ZAN_PROCESSOR,
#   ZAN_C_COMPILER, ZAN_CXX_COMPILER, ZAN_AR, ZAN_RANLIB, ZAN_RC,
#   ZAN_C_FLAGS, ZAN_CXX_FLAGS, ZAN_EMPTY_DIR
# A recipe may add to ZAN_C_FLAGS and ZAN_CXX_FLAGS before it builds.
cmake_minimum_required(VERSION 3.25)

# Every step runs with pkg-config looking only into an empty folder (so the
# build machine's own libraries are never found for the cross build), and
# without ccache: this build is cached as a whole.
set(_zan_env --unset=PKG_CONFIG_PATH --unset=PKG_CONFIG_SYSROOT_DIR
    "PKG_CONFIG_LIBDIR=${ZAN_EMPTY_DIR}" CCACHE_DISABLE=1)
get_filename_component(_zan_work "${ZAN_BUILD}" DIRECTORY)

# zan_run(<step> COMMAND <command>... [WORKING_DIRECTORY <dir>])
# Runs one step with its output in ${ZAN_LOGS}/<name>-<step>.log; a failure
# ends the build with the end of that log.
function(zan_run step)
  cmake_parse_arguments(R "" "WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT R_WORKING_DIRECTORY)
    set(R_WORKING_DIRECTORY "${_zan_work}")
  endif()
  set(log "${ZAN_LOGS}/${ZAN_NAME}-${step}.log")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${_zan_env} ${R_COMMAND}
                  WORKING_DIRECTORY "${R_WORKING_DIRECTORY}" RESULT_VARIABLE rc
                  OUTPUT_FILE "${log}" ERROR_FILE "${log}")
  if(NOT rc EQUAL 0)
    file(STRINGS "${log}" lines)
    list(LENGTH lines n)
    if(n GREATER 40)
      math(EXPR first "${n} - 40")
      list(SUBLIST lines ${first} 40 lines)
    endif()
    list(JOIN lines "\n" tail)
    message(FATAL_ERROR "${ZAN_NAME}: ${step} failed (${rc}); see ${log}\n${tail}")
  endif()
endfunction()

# zan_cmake_project([SOURCE <dir>] [ARGS <-D...>...] [TARGETS <target>...] [INSTALL])
# Configures a CMake project for the cross toolchain (release, static, our
# flags), builds the given targets (or all), and with INSTALL runs its
# install rules into ZAN_PREFIX.
function(zan_cmake_project)
  cmake_parse_arguments(P "INSTALL" "SOURCE" "ARGS;TARGETS" ${ARGN})
  if(NOT P_SOURCE)
    set(P_SOURCE "${ZAN_SRC}")
  endif()
  zan_run(configure COMMAND ${CMAKE_COMMAND} -S "${P_SOURCE}" -B "${ZAN_BUILD}" -G "${ZAN_GENERATOR}"
          "-DCMAKE_TOOLCHAIN_FILE=${ZAN_TOOLCHAIN_FILE}" -DCMAKE_BUILD_TYPE=Release
          "-DCMAKE_C_FLAGS=${ZAN_C_FLAGS}" "-DCMAKE_CXX_FLAGS=${ZAN_CXX_FLAGS}"
          "-DCMAKE_INSTALL_PREFIX=${ZAN_PREFIX}" -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include
          -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF ${P_ARGS})
  if(P_TARGETS)
    zan_run(build COMMAND ${CMAKE_COMMAND} --build "${ZAN_BUILD}" --target ${P_TARGETS} -j ${ZAN_JOBS})
  else()
    zan_run(build COMMAND ${CMAKE_COMMAND} --build "${ZAN_BUILD}" -j ${ZAN_JOBS})
  endif()
  if(P_INSTALL)
    zan_run(install COMMAND ${CMAKE_COMMAND} --install "${ZAN_BUILD}")
  endif()
endfunction()

# zan_meson_project([ARGS <-Doption=value>...])
# Configures a Meson project for the cross toolchain (a cross file made from
# the toolchain above: release, static, our flags), builds its default
# targets with ninja and installs them into ZAN_PREFIX.
function(zan_meson_project)
  cmake_parse_arguments(P "" "" "ARGS" ${ARGN})
  if(ZAN_PROCESSOR MATCHES "^i.86$")
    set(family x86)
  else()
    set(family ${ZAN_PROCESSOR})
  endif()
  foreach(lang C CXX)
    separate_arguments(flags UNIX_COMMAND "${ZAN_${lang}_FLAGS}")
    list(TRANSFORM flags REPLACE "(.+)" "'\\1'")
    list(JOIN flags ", " flags_${lang})
  endforeach()
  string(REGEX REPLACE "-ar$" "-strip" strip "${ZAN_AR}")
  set(cross "${_zan_work}/${ZAN_NAME}-cross.ini")
  file(WRITE "${cross}" "[binaries]
c = '${ZAN_C_COMPILER}'
cpp = '${ZAN_CXX_COMPILER}'
ar = '${ZAN_AR}'
strip = '${strip}'
windres = '${ZAN_RC}'
pkgconfig = 'pkg-config'

[built-in options]
c_args = [${flags_C}]
cpp_args = [${flags_CXX}]

[host_machine]
system = 'windows'
cpu_family = '${family}'
cpu = '${ZAN_PROCESSOR}'
endian = 'little'
")
  find_program(meson NAMES meson REQUIRED)
  find_program(ninja NAMES ninja ninja-build REQUIRED)
  zan_run(configure COMMAND ${meson} setup --cross-file "${cross}" --prefix "${ZAN_PREFIX}" --libdir lib
          --includedir include --buildtype release -Ddefault_library=static ${P_ARGS} "${ZAN_BUILD}" "${ZAN_SRC}")
  zan_run(build COMMAND ${ninja} -C "${ZAN_BUILD}" -j ${ZAN_JOBS})
  zan_run(install COMMAND ${meson} install -C "${ZAN_BUILD}" --no-rebuild)
endfunction()

file(MAKE_DIRECTORY "${ZAN_PREFIX}/include" "${ZAN_PREFIX}/lib" "${ZAN_LOGS}")
include("${ZAN_RECIPE}")
