# Account and host of the number upload (net/server). Both end up as words
# of the scp command line, so a value that scp could read as an option, or
# that could carry a password, a second target or a command, is refused
# here. The login is by key; nothing secret ever goes into the build.

include(${CMAKE_CURRENT_LIST_DIR}/dotted_quad.cmake)

# Sets `out` to an empty string when `value` is a sound account name, else
# to the reason it is refused.
function(robot_upload_check_account value out)
  set(reason "")
  string(LENGTH "${value}" length)
  if(length EQUAL 0)
    set(reason "it is empty")
  elseif(length GREATER 32)
    set(reason "it is longer than 32 characters")
  elseif(value MATCHES "^-")
    set(reason "it starts with '-', which scp reads as an option")
  elseif(NOT value MATCHES "^[A-Za-z0-9._-]+$")
    set(reason "only letters, digits, '.', '_' and '-' are allowed")
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

# The same for the host: a host name, a dotted IPv4 address or an IPv6
# address in brackets.
function(robot_upload_check_host value out)
  set(reason "")
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  string(LENGTH "${value}" length)
  if(length EQUAL 0)
    set(reason "it is empty")
  elseif(value MATCHES "^-")
    set(reason "it starts with '-', which scp reads as an option")
  elseif(value MATCHES "^\\[")
    if(NOT value MATCHES "^\\[[0-9A-Fa-f:.]+\\]$" OR NOT value MATCHES ":.*:")
      set(reason "an IPv6 address in brackets holds only hex digits, ':' and '.'")
    endif()
  elseif(value MATCHES "^[0-9.]+$")
    robot_dotted_quad(quad "${value}")
    if(NOT quad)
      set(reason "an IPv4 address has four numbers 0 to 255")
    endif()
  elseif(length GREATER 253)
    set(reason "a host name is at most 253 characters")
  elseif(NOT value MATCHES "^${label}(\\.${label})*$")
    set(reason "a host name is letters, digits and '-' in labels joined by '.'")
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

# `cmake -P` of the settings test only wants the checks above.
if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

set(ROBOT_UPLOAD_ACCOUNT "robot" CACHE STRING
    "Account on the upload host that receives info_number.data in ~/info/")
set(ROBOT_UPLOAD_HOST "upload-host" CACHE STRING
    "Upload host: host name, IPv4 address or [IPv6 address]")

robot_upload_check_account("${ROBOT_UPLOAD_ACCOUNT}" reason)
if(reason)
  message(FATAL_ERROR "ROBOT_UPLOAD_ACCOUNT '${ROBOT_UPLOAD_ACCOUNT}' is refused: ${reason}")
endif()
robot_upload_check_host("${ROBOT_UPLOAD_HOST}" reason)
if(reason)
  message(FATAL_ERROR "ROBOT_UPLOAD_HOST '${ROBOT_UPLOAD_HOST}' is refused: ${reason}")
endif()

# Writes the header of the upload's constants into `dir`.
function(robot_upload_header dir account host)
  file(CONFIGURE OUTPUT ${dir}/upload_config.h CONTENT
"// Generated from the build settings; edit them with cmake -D, not here.
#ifndef ROBOT_UPLOAD_CONFIG_H
#define ROBOT_UPLOAD_CONFIG_H
#define ROBOT_UPLOAD_ACCOUNT \"${account}\"
#define ROBOT_UPLOAD_HOST \"${host}\"
#endif
")
endfunction()

robot_upload_header(${ROBOT_GENERATED_DIR} "${ROBOT_UPLOAD_ACCOUNT}" "${ROBOT_UPLOAD_HOST}")
