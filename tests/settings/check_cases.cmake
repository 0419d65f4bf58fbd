# The configure step's checks of the settings (the programs' rules, through
# the settings' judge) on the table of cases.txt, which test_settings runs
# through the program's checks directly:
#   cmake -DSOURCE=<project folder> -DCASES=cases.txt
#         -DROBOT_SETTINGS_JUDGE=<judge> -P check_cases.cmake
cmake_minimum_required(VERSION 3.18)
include(${SOURCE}/cmake/settings.cmake)

# Sets `out` to the reason the configure step refuses `value` for `name`.
function(check_setting out name value)
  robot_settings_reason(reason ${name} "${value}")
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

set(failures 0)
macro(expect name value verdict)
  check_setting(reason ${name} "${value}")
  if((reason AND "${verdict}" STREQUAL "good") OR (NOT reason AND "${verdict}" STREQUAL "bad"))
    message("${name} '${value}': expected ${verdict}, got '${reason}'")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

file(STRINGS ${CASES} lines)
set(cases 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^#")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Z0-9_]+)\\|(.*)\\|(good|bad)$")
    message(FATAL_ERROR "cases.txt: cannot read '${line}'")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(verdict ${CMAKE_MATCH_3})
  string(REPLACE "\\n" "\n" value "${CMAKE_MATCH_2}")
  string(REPLACE "\\t" "\t" value "${value}")
  expect(${name} "${value}" ${verdict})
  math(EXPR cases "${cases} + 1")
endforeach()
if(cases EQUAL 0)
  message(FATAL_ERROR "cases.txt: no cases read")
endif()

# The length bounds, as test_settings builds them.
string(REPEAT "a" 63 label)
expect(ROBOT_UPLOAD_HOST "${label}.${label}.${label}.${label}" bad)
string(SUBSTRING "${label}" 0 61 short)
expect(ROBOT_UPLOAD_HOST "${label}.${label}.${label}.${short}" good)
string(REPEAT " " 993 padding)
expect(ROBOT_CAMERA "${padding}appsink" good)
expect(ROBOT_CAMERA " ${padding}appsink" bad)

if(failures)
  message(FATAL_ERROR "${failures} values judged wrongly")
endif()
message("all settings judged as expected")
