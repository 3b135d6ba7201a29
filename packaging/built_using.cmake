# sysquery_static_libc_source(VAR): sets VAR to the source package and
# version of the C library that a static link takes, as Debian's
# Built-Using field names it, e.g. "glibc (= 2.36-9+deb12u14)". The
# library is the compiler's own libc.a. A cross compiler's comes from a
# package built from another source (cross-toolchain-base), whose own
# Built-Using names the glibc it holds. VAR is empty where dpkg does not
# know the file.
function(sysquery_static_libc_source var)
  set(${var} "" PARENT_SCOPE)
  find_program(DPKG_QUERY_EXECUTABLE dpkg-query)
  if(NOT DPKG_QUERY_EXECUTABLE)
    message(STATUS "no dpkg-query: the static tool's package names no Built-Using")
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.a
    OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(libc "${libc}" REALPATH)
  # "package[:arch]: path", for the path as the package installed it.
  execute_process(COMMAND ${DPKG_QUERY_EXECUTABLE} -S "${libc}"
    OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(STATUS "dpkg knows no package of ${libc}: the static tool's package names no Built-Using")
    return()
  endif()
  string(REGEX REPLACE ": .*" "" package "${owner}")
  execute_process(COMMAND ${DPKG_QUERY_EXECUTABLE} -W
    "-f=\${Built-Using}|\${source:Package} (= \${source:Version})" ${package}
    OUTPUT_VARIABLE fields OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "glibc \\(= [^)]+\\)" glibc "${fields}")
  if(NOT glibc)
    string(REGEX REPLACE ".*\\|" "" glibc "${fields}")
  endif()
  set(${var} "${glibc}" PARENT_SCOPE)
endfunction()
