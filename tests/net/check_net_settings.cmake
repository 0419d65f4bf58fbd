# Runs the configure-time checks of the receiver's address settings on a
# table of values:
#   cmake -DSETTINGS=cmake/settings.cmake -DROBOT_SETTINGS_JUDGE=<judge> -P this file
cmake_minimum_required(VERSION 3.18)
include(${SETTINGS})

# Sets `out` to "NAME: reason" for the first of the pair that is refused.
function(check_pair out bind peer)
  set(error "")
  robot_settings_reason(reason ROBOT_BIND_ADDRESS "${bind}")
  if(reason)
    set(error "ROBOT_BIND_ADDRESS: ${reason}")
  else()
    robot_settings_reason(reason ROBOT_PEER_ADDRESS "${peer}")
    if(reason)
      set(error "ROBOT_PEER_ADDRESS: ${reason}")
    endif()
  endif()
  set(${out} "${error}" PARENT_SCOPE)
endfunction()

set(failures 0)
# Each case: bind address, peer address ("-" for empty), expected: ok, or
# the setting that is refused.
set(cases
  "127.0.0.1|-|ok"
  "0.0.0.0|-|ok"
  "192.168.10.21|192.168.10.50|ok"
  "10.0.0.255|10.0.0.1|ok"
  "255.255.255.254|-|ok"
  "|-|ROBOT_BIND_ADDRESS"
  "localhost|-|ROBOT_BIND_ADDRESS"
  "192.168.1|-|ROBOT_BIND_ADDRESS"
  "192.168.1.1.1|-|ROBOT_BIND_ADDRESS"
  "192.168.1.256|-|ROBOT_BIND_ADDRESS"
  "192.168.01.10|-|ROBOT_BIND_ADDRESS"
  "255.255.255.255|-|ROBOT_BIND_ADDRESS"
  " 127.0.0.1|-|ROBOT_BIND_ADDRESS"
  "127.0.0.1\"|-|ROBOT_BIND_ADDRESS"
  "127.0.0.1|0.0.0.0|ROBOT_PEER_ADDRESS"
  "127.0.0.1|300.1.1.1|ROBOT_PEER_ADDRESS"
  "127.0.0.1|peer.local|ROBOT_PEER_ADDRESS"
  "127.0.0.1|255.255.255.255|ROBOT_PEER_ADDRESS"
  "127.0.0.1|010.0.0.1|ROBOT_PEER_ADDRESS")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 bind)
  list(GET fields 1 peer)
  list(GET fields 2 expected)
  if(peer STREQUAL "-")
    set(peer "")
  endif()
  check_pair(error "${bind}" "${peer}")
  if(expected STREQUAL "ok")
    if(error)
      message(SEND_ERROR "bind '${bind}' peer '${peer}': refused: ${error}")
    endif()
  elseif(NOT error MATCHES "^${expected}: ")
    message(SEND_ERROR "bind '${bind}' peer '${peer}': expected ${expected} refused, got '${error}'")
  endif()
endforeach()
