# Device settings of the robot's backend: the controller's serial device,
# the rangers' I2C bus, the switches' GPIO chip and the camera. Each may be
# given again at run time in the environment; the programs' rules
# (platform/settings.cpp) judge both.

set(ROBOT_DEVICE_BACKEND "linux" CACHE STRING
    "Device backend of the robot programs: linux (termios, i2c-dev, GPIO character device) or wiringpi")
set_property(CACHE ROBOT_DEVICE_BACKEND PROPERTY STRINGS linux wiringpi)
if(NOT ROBOT_DEVICE_BACKEND MATCHES "^(linux|wiringpi)$")
  message(FATAL_ERROR "ROBOT_DEVICE_BACKEND must be linux or wiringpi, not '${ROBOT_DEVICE_BACKEND}'")
endif()

set(ROBOT_SERIAL_DEVICE "/dev/ttyACM0" CACHE STRING "Serial device of the motor controller")
set(ROBOT_I2C_BUS "/dev/i2c-1" CACHE STRING "I2C bus device of the rangers")
set(ROBOT_GPIO_CHIP "" CACHE STRING
    "GPIO character device (name under /dev) of the switches; empty finds the Pi's chip by its label")
set(ROBOT_CAMERA "0" CACHE STRING
    "Camera of digit_tour: a device index, or a GStreamer pipeline ending in appsink")
set(ROBOT_RECORD "" CACHE STRING
    "Folder where each program records what crossed its devices; empty records nothing")
set(ROBOT_RECORD_RUN_MB "64" CACHE STRING "Size cap of one run's recording, MiB")
set(ROBOT_RECORD_FOLDER_MB "1024" CACHE STRING
    "Size cap of the recording folder, MiB (the oldest runs are removed)")
set(ROBOT_USS_WAIT_MS "50" CACHE STRING
    "Milliseconds a ranger reading waits after the ranging command before it reads the result")
set(ROBOT_ARDUINO_WAIT_MS "0" CACHE STRING
    "Milliseconds arduino_open waits after the port opened, while the controller restarts")
set(ROBOT_CAMERA_DROP_FRAMES "0" CACHE STRING
    "Frames grab_frame reads and drops after the camera opened, while its exposure settles")
robot_settings_check(ROBOT_SERIAL_DEVICE ROBOT_I2C_BUS ROBOT_GPIO_CHIP ROBOT_CAMERA ROBOT_RECORD
                     ROBOT_RECORD_RUN_MB ROBOT_RECORD_FOLDER_MB ROBOT_USS_WAIT_MS
                     ROBOT_ARDUINO_WAIT_MS)

# A pipeline may hold quotes and backslashes: escaped for the C string.
string(REPLACE "\\" "\\\\" ROBOT_CAMERA_STRING "${ROBOT_CAMERA}")
string(REPLACE "\"" "\\\"" ROBOT_CAMERA_STRING "${ROBOT_CAMERA_STRING}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/platform_config.h.in
               ${ROBOT_GENERATED_DIR}/platform_config.h @ONLY)
