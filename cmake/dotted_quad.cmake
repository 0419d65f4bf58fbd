# robot_dotted_quad(out value): sets `out` to TRUE when `value` is a dotted
# IPv4 address of four decimal numbers 0..255 written without leading zeros
# (inet_addr reads "010" as octal), else to FALSE.
function(robot_dotted_quad out value)
  set(octet "(0|[1-9][0-9]?|1[0-9][0-9]|2[0-4][0-9]|25[0-5])")
  if(value MATCHES "^${octet}\\.${octet}\\.${octet}\\.${octet}$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
