# The configure-time checks of the upload account and host, on a table of
# values. Run as:
#   cmake -DSETTINGS=<cmake/settings.cmake> -DROBOT_SETTINGS_JUDGE=<judge> -P this file
include(${SETTINGS})

set(failures 0)
# expect(check value accepted|refused)
macro(expect check value verdict)
  string(TOUPPER "ROBOT_UPLOAD_${check}" name)
  robot_settings_reason(reason ${name} "${value}")
  if(reason)
    set(got refused)
  else()
    set(got accepted)
  endif()
  if(NOT got STREQUAL "${verdict}")
    message("${check} '${value}': ${got}, expected ${verdict} ${reason}")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

foreach(value robot pi r2-d2 robot_01 .hidden a.b-c_d A)
  expect(account "${value}" accepted)
endforeach()
foreach(value "" "-oProxyCommand=x" "-r" "robot user" "robot;reboot" "robot@evil"
              "robot:secret" "robot$(id)" "rob`id`" "robot/../x" "robot\nx" "robot'"
              "robot\"" "a23456789012345678901234567890123")
  expect(account "${value}" refused)
endforeach()

foreach(value upload-host upload.example.org 192.168.0.10 10.0.0.1 localhost a "[::1]"
              "[fe80::1]" "[2001:db8::8a2e:370:7334]" "[::ffff:192.0.2.1]" 3com.example)
  expect(host "${value}" accepted)
endforeach()
foreach(value "" "-oProxyCommand=sh" "-F" "host;reboot" "host name" "host:22" "user@host"
              "host/path" "host$(id)" "-host" "host-" "host..org" ".host" "256.1.1.1"
              "1.2.3" "1.2.3.4.5" "01.2.3.4" "[::1" "::1" "[::1];x" "[host]" "[]" "[1]"
              "host\nx" "ho`id`st")
  expect(host "${value}" refused)
endforeach()

if(failures)
  message(FATAL_ERROR "${failures} values judged wrongly")
endif()
message("all upload settings judged as expected")
