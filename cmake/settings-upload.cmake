# Account and host of the number upload (net/server). Both end up as words
# of the scp command line, so a value that scp could read as an option, or
# that could carry a password, a second target or a command, is refused
# here. The login is by key; nothing secret ever goes into the build.

set(ROBOT_UPLOAD_ACCOUNT "robot" CACHE STRING
    "Account on the upload host that receives info_number.data in ~/info/")
set(ROBOT_UPLOAD_HOST "upload-host" CACHE STRING
    "Upload host: host name, IPv4 address or [IPv6 address]")

robot_settings_check(ROBOT_UPLOAD_ACCOUNT ROBOT_UPLOAD_HOST)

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
