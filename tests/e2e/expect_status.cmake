# Runs a command and checks its exit status and that its output (standard
# output and error together) holds a text.
#   -DCOMMAND=a|b|c -DSTATUS=n -DMESSAGE=text
string(REPLACE "|" ";" command "${COMMAND}")
execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${rc}, expected ${STATUS}\n${out}\n${err}")
endif()
string(FIND "${out}${err}" "${MESSAGE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the output lacks \"${MESSAGE}\":\n${out}\n${err}")
endif()
message(STATUS "exit status ${rc}, as expected")
