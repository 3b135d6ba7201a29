# What makes two builds of one commit give the same bytes, wherever the
# checkout and the build tree are and whenever they are built:
# - no path of either in what the compiler writes (-ffile-prefix-map);
# - one time for everything that carries a time: SOURCE_DATE_EPOCH from
#   the environment, else the time of the last commit. Without either (a
#   tarball with no history) times are those of the build.
# SYSQUERY_SOURCE_DATE_EPOCH is the time chosen, empty if none.

add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)

set(SYSQUERY_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(SYSQUERY_SOURCE_DATE_EPOCH STREQUAL "")
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(
      COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE SYSQUERY_SOURCE_DATE_EPOCH
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_status)
    execute_process(
      COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --absolute-git-dir
      OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT git_status EQUAL 0 OR NOT SYSQUERY_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
      set(SYSQUERY_SOURCE_DATE_EPOCH "")
    elseif(EXISTS ${git_dir}/logs/HEAD)
      # A new commit or checkout configures again, for its own time.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/logs/HEAD)
    endif()
  endif()
endif()
if(NOT SYSQUERY_SOURCE_DATE_EPOCH STREQUAL "")
  # string(TIMESTAMP) reads it from the environment of the configure step.
  set(ENV{SOURCE_DATE_EPOCH} ${SYSQUERY_SOURCE_DATE_EPOCH})
endif()
