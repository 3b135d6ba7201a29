# Run by cpack on the staged tree before it packs it: every file and
# directory gets the time SOURCE_DATE_EPOCH, so that what the archive
# records does not depend on when the build ran.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
if(staged)
  execute_process(COMMAND touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} ${staged}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
