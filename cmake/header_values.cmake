# Values read out of a C++ header at configure time, for the files the
# build writes from them with configure_file: header_values(HEADER
# TEXTS name... NUMBERS name...) sets, for each name, `name` and, for a
# text, `name_c`. A number is a line `... name = DIGITS;`; a text is a line
# `... name[] = "...";` or `... name = "...";` (the literal may start on
# the next line), whose only escapes are \" \\ and a final \n. `name_c` is
# the literal's inside as written, which Python reads the same way;
# `name` the text itself less a final line feed, which a shell script may
# hold in single quotes. The header's changes configure the build again.
function(header_values header)
  cmake_parse_arguments(PARSE_ARGV 1 wanted "" "" "TEXTS;NUMBERS")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(READ ${header} source)
  foreach(name IN LISTS wanted_NUMBERS)
    if(NOT source MATCHES "[ \n]${name} = ([0-9]+);")
      message(FATAL_ERROR "${header}: no `${name} = NUMBER;` line")
    endif()
    set(${name} ${CMAKE_MATCH_1} PARENT_SCOPE)
  endforeach()
  foreach(name IN LISTS wanted_TEXTS)
    if(NOT source MATCHES "[ \n]${name}(\\[\\])? =[ \n]*\"([^\n]*)\";")
      message(FATAL_ERROR "${header}: no `${name} = \"...\";` on one line")
    endif()
    set(literal "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "\\\\n$" "" text "${literal}")
    string(REPLACE "\\\"" "\"" text "${text}")
    string(REPLACE "\\\\" "\\" text "${text}")
    string(REGEX REPLACE "\\\\[\"\\\\]" "" bare "${literal}")
    string(REGEX REPLACE "\\\\n$" "" bare "${bare}")
    if(bare MATCHES "\\\\" OR text MATCHES "'")
      message(FATAL_ERROR "${header}: ${name} holds an escape other than \\\" \\\\ "
                          "and a final \\n, or a single quote")
    endif()
    set(${name}_c "${literal}" PARENT_SCOPE)
    set(${name} "${text}" PARENT_SCOPE)
  endforeach()
endfunction()
