# The codec libraries of the Windows modules, built from Debian's source
# packages as static libraries for the cross toolchain in use:
#   zlib, libpng, libjpeg-turbo (with SIMD), giflib, libzip, libtiff;
#   libheif with libde265 (HEVC) and dav1d (AV1); libwebp with its demuxer;
#   libjxl's decoder with highway and brotli (and lcms2 for its configure).
# Each library's build is a recipe, cmake/windows-deps/<name>.cmake, run in
# a CMake script process of its own (cmake/windows-deps/build-library.cmake).
#
# The built libraries are kept in a cache outside the build tree,
# ZAN_DEPS_CACHE (by default $ZAN_DEPS_CACHE, else
# $XDG_CACHE_HOME/zanpictors/windows-deps, else ~/.cache/zanpictors/windows-deps):
#   <cache>/sources/<package>_<version>/     unpacked sources (Debian's patches applied)
#   <cache>/<triplet>/<name>-<version>-<key>/ one library's include/ and lib/*.a, and KEY
# The key is a hash of what decides the result: the source package version,
# the recipe's files and the shared helpers, the toolchain (the Debian
# packages and versions of the compiler, binutils, MinGW-w64 headers and
# nasm; the architecture; the flags) and the keys of the libraries it builds
# on. A configure whose keys are all in the cache neither fetches nor builds
# anything (it asks apt's local index for the versions); a new package
# version, recipe or compiler builds what it changes into a new entry. Old
# entries are never used again and may be deleted with the whole folder.
# Builds of one entry by several configures at once wait for each other.
#
# Versions: the newest version of each source package that apt's index
# offers (`apt-cache showsrc`, which needs deb-src entries for the release's
# main component and its updates and security suites: `make deps` adds them,
# scripts/apt-sources.sh), so that the modules get the fixes the Linux build
# has; fetched with `apt-get source --download-only` (apt checks the files
# against the signed index) and unpacked with `dpkg-source -x`, so that
# Debian's patches apply. When the newest version's source cannot be fetched
# (a mirror without the security suite's sources), the next one is used with
# a warning, and the failure is remembered for a day.
#
# Defines the imported targets ZLIB::ZLIB, PNG::PNG, JPEG::JPEG, GIF::GIF,
# libzip::zip, TIFF::TIFF (unless its build fails), zan::heif, zan::webp
# (libwebp and libwebpdemux) and zan::jxl (libjxl's decoder).

if(DEFINED ZAN_DEPS_DIR)
  message(STATUS "ZAN_DEPS_DIR (${ZAN_DEPS_DIR}) is no longer used: the Windows libraries are kept in ZAN_DEPS_CACHE")
endif()
if(NOT "$ENV{ZAN_DEPS_CACHE}" STREQUAL "")
  set(_zan_cache_default "$ENV{ZAN_DEPS_CACHE}")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_zan_cache_default "$ENV{XDG_CACHE_HOME}/zanpictors/windows-deps")
else()
  set(_zan_cache_default "$ENV{HOME}/.cache/zanpictors/windows-deps")
endif()
set(ZAN_DEPS_CACHE "${_zan_cache_default}" CACHE PATH "Where the Windows codec libraries are kept once built")
set(ZAN_DEPS_JOBS 2 CACHE STRING "Parallel jobs for building the codec libraries")
set(ZAN_WITH_TIFF ON CACHE BOOL "Build libtiff for the Windows module and decode TIFF pictures")

set(_zan_recipes "${CMAKE_CURRENT_LIST_DIR}/windows-deps")
set(_zan_arch_dir "${ZAN_DEPS_CACHE}/${ZAN_MINGW_TRIPLET}")
set(_zan_work "${CMAKE_BINARY_DIR}/deps")
# The recipes run in ${_zan_work}/build (their build trees are made below it).
file(MAKE_DIRECTORY "${_zan_arch_dir}" "${ZAN_DEPS_CACHE}/sources" "${ZAN_DEPS_CACHE}/locks"
     "${_zan_work}/build" "${_zan_work}/logs" "${_zan_work}/empty")

# Full paths of the tools (the toolchain file may name them bare).
foreach(_tool C_COMPILER CXX_COMPILER AR RANLIB RC_COMPILER)
  if(IS_ABSOLUTE "${CMAKE_${_tool}}")
    set(_zan_${_tool} "${CMAKE_${_tool}}")
  else()
    find_program(_zan_${_tool} NAMES "${CMAKE_${_tool}}" NO_CACHE REQUIRED)
  endif()
endforeach()
find_program(_zan_nasm NAMES nasm NO_CACHE)

# ---- the toolchain's identity, part of every key ------------------------------
# The Debian package and version of each file that makes code (compiler
# drivers and back ends, binutils, the MinGW-w64 headers, nasm); a file no
# package owns is named by its size and time.
function(_zan_toolchain_id var)
  execute_process(COMMAND ${_zan_C_COMPILER} -print-prog-name=cc1 OUTPUT_VARIABLE cc1 OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${_zan_CXX_COMPILER} -print-prog-name=cc1plus OUTPUT_VARIABLE cc1plus
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(files "")
  foreach(f "${_zan_C_COMPILER}" "${_zan_CXX_COMPILER}" "${cc1}" "${cc1plus}" "${_zan_AR}"
            "${CMAKE_FIND_ROOT_PATH}/include/_mingw.h" "${_zan_nasm}")
    if(EXISTS "${f}")
      file(REAL_PATH "${f}" f)
      list(APPEND files "${f}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES files)
  execute_process(COMMAND dpkg-query -S ${files} OUTPUT_VARIABLE owners ERROR_QUIET)
  string(REPLACE "\n" ";" owners "${owners}")
  set(packages "")
  set(loose "")
  foreach(f IN LISTS files)
    set(owner "")
    foreach(line IN LISTS owners)
      if(line MATCHES "^([^:]+): (.+)$" AND CMAKE_MATCH_2 STREQUAL f)
        string(REPLACE ", " ";" owner "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    if(owner)
      list(APPEND packages ${owner})
    else()
      file(SIZE "${f}" size)
      file(TIMESTAMP "${f}" time "%Y-%m-%dT%H:%M:%S" UTC)
      string(APPEND loose "file ${f} ${size} ${time}\n")
    endif()
  endforeach()
  set(versions "")
  if(packages)
    list(REMOVE_DUPLICATES packages)
    list(SORT packages)
    execute_process(COMMAND dpkg-query -W "-f=package \${Package} \${Version}\n" ${packages}
                    OUTPUT_VARIABLE versions ERROR_QUIET)
  endif()
  set(${var} "target ${ZAN_MINGW_TRIPLET} (${CMAKE_SYSTEM_PROCESSOR})
compiler ${CMAKE_C_COMPILER_ID} ${CMAKE_C_COMPILER_VERSION}, C++ ${CMAKE_CXX_COMPILER_VERSION}
${versions}${loose}C flags: ${CMAKE_C_FLAGS_INIT}
C++ flags: ${CMAKE_CXX_FLAGS_INIT}
" PARENT_SCOPE)
endfunction()
_zan_toolchain_id(_zan_toolchain)
file(SHA256 "${_zan_recipes}/build-library.cmake" _zan_helpers_hash)

# ---- source package versions, from apt's local index --------------------------
# Sets _zan_versions_<package> to the versions apt's index offers, newest
# first (usually the release's, and a later one from its updates or
# security suite).
function(_zan_resolve_versions)
  execute_process(COMMAND apt-cache showsrc --only-source ${ARGN}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  # Fields at the start of a line only ("Standards-Version:" is another).
  string(REGEX MATCHALL "\n(Package|Version): [^\n]+" fields "\n${out}")
  set(package "")
  foreach(field IN LISTS fields)
    if(field MATCHES "^\nPackage: (.+)$")
      set(package "${CMAKE_MATCH_1}")
    elseif(field MATCHES "^\nVersion: (.+)$" AND package IN_LIST ARGN)
      set(version "${CMAKE_MATCH_1}")
      if(version IN_LIST versions_${package})
        continue()
      endif()
      # Insert before the first older version.
      set(at 0)
      foreach(other IN LISTS versions_${package})
        execute_process(COMMAND dpkg --compare-versions "${version}" gt "${other}" RESULT_VARIABLE newer)
        if(newer EQUAL 0)
          break()
        endif()
        math(EXPR at "${at} + 1")
      endforeach()
      list(INSERT versions_${package} ${at} "${version}")
    endif()
  endforeach()
  foreach(package IN LISTS ARGN)
    if(NOT versions_${package})
      message(FATAL_ERROR "apt knows no source package ${package}: the Windows codec libraries are built from "
                          "Debian's sources and need deb-src entries for the release (run `make deps`).")
    endif()
    set(_zan_versions_${package} "${versions_${package}}" PARENT_SCOPE)
  endforeach()
endfunction()

# A version as a folder name ("1:1.2.13.dfsg-1" -> "1_1.2.13.dfsg-1").
function(_zan_version_dir version var)
  string(REGEX REPLACE "[^A-Za-z0-9.+~-]" "_" version "${version}")
  set(${var} "${version}" PARENT_SCOPE)
endfunction()

# Fetches and unpacks <package> <version> once into the cache's sources;
# sets <var> to its folder, or to "" when apt cannot fetch it (the reason
# in <var>_WHY). A version that cannot be fetched is remembered for a day
# (<folder>.unavailable), so that configures meanwhile use the next one
# without asking the network again.
function(_zan_source package version var)
  _zan_version_dir("${version}" vdir)
  set(dir "${ZAN_DEPS_CACHE}/sources/${package}_${vdir}")
  set(${var} "${dir}" PARENT_SCOPE)
  if(IS_DIRECTORY "${dir}")
    return()
  endif()
  file(LOCK "${ZAN_DEPS_CACHE}/locks/source-${package}.lock" GUARD FUNCTION TIMEOUT 3600)
  if(IS_DIRECTORY "${dir}")
    return()
  endif()
  set(${var} "" PARENT_SCOPE)
  set(fetch "${ZAN_DEPS_CACHE}/sources/.fetch-${package}")
  file(REMOVE_RECURSE "${fetch}" "${dir}.unpacking")
  file(MAKE_DIRECTORY "${fetch}")
  message(STATUS "Fetching Debian source package ${package} ${version}")
  execute_process(COMMAND apt-get source --download-only --only-source -qq -o APT::Sandbox::User=root
                          "${package}=${version}"
                  WORKING_DIRECTORY "${fetch}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  file(GLOB dsc "${fetch}/*.dsc")
  list(LENGTH dsc n)
  if(NOT rc EQUAL 0 OR NOT n EQUAL 1)
    file(REMOVE_RECURSE "${fetch}")
    file(WRITE "${dir}.unavailable" "apt-get source ${package}=${version} failed (${rc})\n")
    # apt's messages name the mirror; say what failed without them.
    string(REGEX MATCHALL "E: [^\n]*" lines "${err}")
    list(TRANSFORM lines REPLACE "[a-z+]+://[^ ]+" "<uri>")
    list(JOIN lines "; " err)
    set(${var}_WHY "apt-get source ${package}=${version} failed (${rc}): ${err}" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND dpkg-source --no-copy -x "${dsc}" "${dir}.unpacking" WORKING_DIRECTORY "${fetch}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-source -x ${dsc} failed (${rc})\n${err}")
  endif()
  file(RENAME "${dir}.unpacking" "${dir}")
  file(REMOVE_RECURSE "${fetch}" "${dir}.unavailable")
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()

# True (in <var>) when <package> <version> could not be fetched within the
# last day.
function(_zan_unavailable package version var)
  _zan_version_dir("${version}" vdir)
  set(marker "${ZAN_DEPS_CACHE}/sources/${package}_${vdir}.unavailable")
  set(${var} FALSE PARENT_SCOPE)
  if(EXISTS "${marker}")
    file(TIMESTAMP "${marker}" then "%s" UTC)
    string(TIMESTAMP now "%s" UTC)
    math(EXPR age "${now} - ${then}")
    if(age LESS 86400)
      set(${var} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Builds one entry under its lock (unless another configure built it
# meanwhile). Sets <var> to "built", "unavailable" (the source cannot be
# fetched; the reason in <var>_WHY) or "failed" (the reason in <var>_WHY).
function(_zan_build_entry name package version entry key depends var)
  get_filename_component(entry_name "${entry}" NAME)
  file(LOCK "${ZAN_DEPS_CACHE}/locks/${ZAN_MINGW_TRIPLET}-${entry_name}.lock" GUARD FUNCTION TIMEOUT 7200)
  set(${var} built PARENT_SCOPE)
  if(IS_DIRECTORY "${entry}")
    return()
  endif()
  _zan_source(${package} "${version}" src)
  if(NOT src)
    set(${var} unavailable PARENT_SCOPE)
    set(${var}_WHY "${src_WHY}" PARENT_SCOPE)
    return()
  endif()
  set(build "${_zan_work}/build/${name}")
  string(RANDOM LENGTH 8 tag)
  set(staging "${entry}.staging-${tag}")
  # What an interrupted build of this entry left (we hold its lock).
  file(GLOB stale LIST_DIRECTORIES true "${entry}.staging-*")
  file(REMOVE_RECURSE "${build}" ${stale})
  set(defs -DZAN_NAME=${name} "-DZAN_RECIPE=${_zan_recipes}/${name}.cmake" "-DZAN_SRC=${src}"
      "-DZAN_BUILD=${build}" "-DZAN_LOGS=${_zan_work}/logs" "-DZAN_PREFIX=${staging}"
      "-DZAN_JOBS=${ZAN_DEPS_JOBS}" "-DZAN_GENERATOR=${CMAKE_GENERATOR}"
      "-DZAN_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}" "-DZAN_TRIPLET=${ZAN_MINGW_TRIPLET}"
      "-DZAN_PROCESSOR=${CMAKE_SYSTEM_PROCESSOR}" "-DZAN_C_COMPILER=${_zan_C_COMPILER}"
      "-DZAN_CXX_COMPILER=${_zan_CXX_COMPILER}" "-DZAN_AR=${_zan_AR}" "-DZAN_RANLIB=${_zan_RANLIB}"
      "-DZAN_RC=${_zan_RC_COMPILER}" "-DZAN_C_FLAGS=${CMAKE_C_FLAGS_INIT}" "-DZAN_CXX_FLAGS=${CMAKE_CXX_FLAGS_INIT}"
      "-DZAN_EMPTY_DIR=${_zan_work}/empty")
  foreach(dep IN LISTS depends)
    list(APPEND defs "-DZAN_DEP_${dep}=${_zan_entry_${dep}}")
  endforeach()
  # On stderr, so that a quiet configure still shows a long build's progress.
  message(NOTICE "Windows libraries: building ${name} (${package} ${version}) for ${ZAN_MINGW_TRIPLET}")
  string(TIMESTAMP t0 "%s")
  execute_process(COMMAND ${CMAKE_COMMAND} ${defs} -P "${_zan_recipes}/build-library.cmake"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE "${staging}")
    set(${var} failed PARENT_SCOPE)
    set(${var}_WHY "${err}" PARENT_SCOPE)
    return()
  endif()
  # An entry holds headers and static archives only.
  file(GLOB items "${staging}/*" "${staging}/lib/*")
  foreach(item IN LISTS items)
    if(NOT item MATCHES "/(include|lib)$" AND NOT item MATCHES "/lib/[^/]+\\.a$")
      file(REMOVE_RECURSE "${item}")
    endif()
  endforeach()
  file(WRITE "${staging}/KEY" "${key}")
  file(RENAME "${staging}" "${entry}")
  file(REMOVE_RECURSE "${build}")
  string(TIMESTAMP t1 "%s")
  math(EXPR seconds "${t1} - ${t0}")
  message(NOTICE "Windows libraries: built ${name} in ${seconds} s: ${entry}")
endfunction()

# zan_library(<name> PACKAGE <source package> [DEPENDS <name>...] [OPTIONAL])
# Finds <name> in the cache under its key, or builds it there with its
# recipe; sets _zan_entry_<name> to the entry's folder and
# _zan_used_<name> to the package version. The newest version apt offers is
# used; when its source cannot be fetched, the next one, with a warning. A
# library whose build fails stops the configure, unless OPTIONAL: then it is
# left out (no _zan_entry_<name>) with a warning, as are the libraries that
# need it.
function(zan_library name)
  cmake_parse_arguments(L "OPTIONAL" "PACKAGE" "DEPENDS" ${ARGN})
  set(deps "")
  foreach(dep IN LISTS L_DEPENDS)
    if(NOT DEFINED _zan_entry_${dep})
      if(L_OPTIONAL)
        message(WARNING "${name} for Windows is left out: it needs ${dep}, which was not built")
        return()
      endif()
      message(FATAL_ERROR "${name} for Windows needs ${dep}, which was not built")
    endif()
    get_filename_component(dep_entry "${_zan_entry_${dep}}" NAME)
    string(APPEND deps " ${dep_entry}")
  endforeach()
  file(GLOB recipe_files "${_zan_recipes}/${name}.cmake" "${_zan_recipes}/${name}-*")
  list(SORT recipe_files)
  set(recipe "")
  foreach(f IN LISTS recipe_files)
    file(SHA256 "${f}" h)
    get_filename_component(f "${f}" NAME)
    string(APPEND recipe " ${f}:${h}")
  endforeach()

  set(versions ${_zan_versions_${L_PACKAGE}})
  list(GET versions 0 newest)
  list(GET versions -1 oldest)
  set(entry "")
  set(skipped "")
  foreach(version IN LISTS versions)
    set(key "library ${name}
package ${L_PACKAGE} ${version}
recipe${recipe}
helpers ${_zan_helpers_hash}
depends${deps}
${_zan_toolchain}")
    string(SHA256 hash "${key}")
    string(SUBSTRING "${hash}" 0 16 hash)
    _zan_version_dir("${version}" vdir)
    set(candidate "${_zan_arch_dir}/${name}-${vdir}-${hash}")
    if(IS_DIRECTORY "${candidate}")
      set(entry "${candidate}")
      set(used "${version}")
      break()
    endif()
    _zan_unavailable(${L_PACKAGE} "${version}" recently)
    if(recently AND NOT version STREQUAL oldest)
      string(APPEND skipped " ${L_PACKAGE} ${version} could not be fetched within the last day.")
      continue()
    endif()
    _zan_build_entry(${name} ${L_PACKAGE} "${version}" "${candidate}" "${key}" "${L_DEPENDS}" result)
    if(result STREQUAL "built")
      set(entry "${candidate}")
      set(used "${version}")
      break()
    elseif(result STREQUAL "unavailable")
      string(APPEND skipped " ${result_WHY}.")
    elseif(L_OPTIONAL)
      message(WARNING "${name} for Windows could not be built and is left out:\n${result_WHY}")
      return()
    else()
      message(FATAL_ERROR "${name} for Windows could not be built:\n${result_WHY}")
    endif()
  endforeach()
  if(NOT entry)
    message(FATAL_ERROR "No source of ${L_PACKAGE} can be fetched (run `make deps`):${skipped}")
  endif()
  if(NOT used STREQUAL newest)
    message(STATUS "Windows libraries: ${name} from ${L_PACKAGE} ${used}:${skipped}")
    set_property(GLOBAL APPEND PROPERTY _zan_older "${L_PACKAGE} ${used} (not ${newest})")
  endif()
  set(_zan_entry_${name} "${entry}" PARENT_SCOPE)
  set(_zan_used_${name} "${used}" PARENT_SCOPE)
endfunction()

# ---- the libraries --------------------------------------------------------------
set(_zan_packages zlib libpng1.6 libjpeg-turbo giflib libzip libde265 dav1d libheif libwebp brotli highway lcms2
    jpeg-xl)
if(ZAN_WITH_TIFF)
  list(APPEND _zan_packages tiff)
endif()
_zan_resolve_versions(${_zan_packages})

zan_library(zlib PACKAGE zlib)
zan_library(png PACKAGE libpng1.6 DEPENDS zlib)
zan_library(jpeg PACKAGE libjpeg-turbo)
zan_library(gif PACKAGE giflib)
zan_library(zip PACKAGE libzip DEPENDS zlib)
# A libtiff that does not build leaves the module without TIFF decoding (no
# TIFF::TIFF target: the core leaves its TIFF decoder out).
if(ZAN_WITH_TIFF)
  zan_library(tiff PACKAGE tiff DEPENDS zlib jpeg OPTIONAL)
endif()
zan_library(de265 PACKAGE libde265)
zan_library(dav1d PACKAGE dav1d)
zan_library(heif PACKAGE libheif DEPENDS de265 dav1d zlib)
zan_library(webp PACKAGE libwebp)
zan_library(brotli PACKAGE brotli)
zan_library(hwy PACKAGE highway)
zan_library(lcms2 PACKAGE lcms2)
zan_library(jxl PACKAGE jpeg-xl DEPENDS hwy brotli lcms2)

# ---- imported targets, by full path -----------------------------------------
# _zan_import(<target> <library> <archive> [<what it needs>...]): each need an
# archive of the same library, an archive by full path, or a target or system library.
function(_zan_import target name archive)
  set(lib "${_zan_entry_${name}}/lib")
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${lib}/${archive}"
                                             INTERFACE_INCLUDE_DIRECTORIES "${_zan_entry_${name}}/include")
  set(needs "")
  foreach(item IN LISTS ARGN)
    if(item MATCHES "\\.a$" AND NOT IS_ABSOLUTE "${item}")
      list(APPEND needs "${lib}/${item}")
    else()
      list(APPEND needs "${item}")
    endif()
  endforeach()
  if(needs)
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${needs})
  endif()
endfunction()
_zan_import(ZLIB::ZLIB zlib libz.a)
_zan_import(PNG::PNG png libpng16.a ZLIB::ZLIB)
_zan_import(JPEG::JPEG jpeg libjpeg.a)
_zan_import(GIF::GIF gif libgif.a)
_zan_import(libzip::zip zip libzip.a ZLIB::ZLIB advapi32)
set_property(TARGET libzip::zip PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
if(DEFINED _zan_entry_tiff)
  _zan_import(TIFF::TIFF tiff libtiff.a JPEG::JPEG ZLIB::ZLIB)
endif()
_zan_import(zan::heif heif libheif.a "${_zan_entry_de265}/lib/libde265.a" "${_zan_entry_dav1d}/lib/libdav1d.a"
            ZLIB::ZLIB)
set_property(TARGET zan::heif PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBHEIF_STATIC_BUILD)
_zan_import(zan::webp webp libwebpdemux.a libwebp.a)
_zan_import(zan::jxl jxl libjxl_dec.a "${_zan_entry_hwy}/lib/libhwy.a" "${_zan_entry_brotli}/lib/libbrotlidec.a"
            "${_zan_entry_brotli}/lib/libbrotlicommon.a")
set_property(TARGET zan::jxl PROPERTY INTERFACE_COMPILE_DEFINITIONS JXL_STATIC_DEFINE)

set(_zan_summary "")
foreach(_name zlib png jpeg gif zip tiff de265 dav1d heif webp brotli hwy lcms2 jxl)
  if(DEFINED _zan_used_${_name})
    string(APPEND _zan_summary " ${_name} ${_zan_used_${_name}};")
  endif()
endforeach()
message(STATUS "Windows codec libraries (${ZAN_DEPS_CACHE}):${_zan_summary}")
get_property(_zan_older GLOBAL PROPERTY _zan_older)
if(_zan_older)
  list(JOIN _zan_older ", " _zan_older)
  message(WARNING "Windows libraries built from an older version than apt's index offers, as the newer "
                  "source cannot be fetched (tried again after a day); they lack that version's fixes: "
                  "${_zan_older}")
endif()
if(ZAN_WITH_TIFF AND NOT DEFINED _zan_entry_tiff)
  message(WARNING "libtiff for Windows was not built; the module is built without TIFF decoding")
endif()
