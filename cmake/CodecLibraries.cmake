# The codec libraries that only some requests need (libheif, libjxl, libwebp,
# libtiff, Cairo) are opened at run time on Linux (src/platform/codec_library.h):
# the core compiles against their headers and knows their sonames, which are
# read here from the library files it would have linked, but links none of
# them, so a process maps a codec only when a file needs it.

# The SONAME of a shared library file (following its symbolic links).
function(zan_soname out file)
  get_filename_component(_real "${file}" REALPATH)
  execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${_real}" OUTPUT_VARIABLE _dump RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0 OR NOT _dump MATCHES "SONAME[ \t]+([^ \t\r\n]+)")
    message(FATAL_ERROR "Cannot read the SONAME of ${file} with ${CMAKE_OBJDUMP}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# The soname of lib<name> among a list of library files (a pkg-config
# module's <PREFIX>_LINK_LIBRARIES, or a find module's full path), as the
# string literal of a compile definition.
function(zan_codec_soname out name)
  foreach(_file IN LISTS ARGN)
    get_filename_component(_base "${_file}" NAME)
    if(_base MATCHES "^lib${name}\\.so")
      zan_soname(_soname "${_file}")
      message(STATUS "Codec library lib${name}: ${_soname} (opened at run time)")
      set(${out} "${_soname}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "lib${name} is not among: ${ARGN}")
endfunction()

# Compiles `target` against the headers of the imported library `lib`
# without linking it.
function(zan_codec_headers target lib)
  get_target_property(_aliased ${lib} ALIASED_TARGET)
  if(_aliased)
    set(lib ${_aliased})
  endif()
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_OPTIONS>)
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
endfunction()
