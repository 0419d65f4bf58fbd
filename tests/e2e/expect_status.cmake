# Runs robot-sim and checks its exit status and that its standard error
# holds a text. -DSIM=robot-sim -DARGS=a;b;c -DSTATUS=n -DMESSAGE=text
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${SIM} ${args} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(NOT rc STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${rc}, expected ${STATUS}\n${out}\n${err}")
endif()
string(FIND "${err}" "${MESSAGE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "standard error lacks \"${MESSAGE}\":\n${err}")
endif()
message(STATUS "exit status ${rc}: ${err}")
