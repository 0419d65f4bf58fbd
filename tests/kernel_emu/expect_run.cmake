# Runs a command and checks its exit status, its standard output and its
# standard error, each exactly.
#   -DCOMMAND=a|b|c -DSTATUS=n -DSTDOUT=text -DSTDERR=text (lines joined by |)
string(REPLACE "|" ";" command "${COMMAND}")
execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "|" "\n" want_out "${STDOUT}")
string(REPLACE "|" "\n" want_err "${STDERR}")
if(NOT rc STREQUAL STATUS OR NOT out STREQUAL want_out OR NOT err STREQUAL want_err)
  message(FATAL_ERROR "exit status ${rc} (expected ${STATUS})\n"
                      "standard output:\n${out}(expected:\n${want_out})\n"
                      "standard error:\n${err}(expected:\n${want_err})")
endif()
message(STATUS "exit status ${rc} and the output as expected")
