# Device settings of the robot's backend: the controller's serial device,
# the rangers' I2C bus, the switches' GPIO chip and the camera. Each may be
# given again at run time in the environment (platform/settings.cpp holds
# the same rules).

# Each check sets `out` to the reason `value` is refused, or empty.
function(robot_platform_check_device_path out value)
  set(reason "")
  if(NOT value MATCHES "^/dev/[A-Za-z0-9_./-]+$")
    set(reason "it is no device path under /dev")
  elseif(value MATCHES "\\.\\.")
    set(reason "a device path holds no '..'")
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

function(robot_platform_check_gpio_chip out value)
  set(reason "")
  if(NOT value STREQUAL "" AND (NOT value MATCHES "^[A-Za-z0-9_.-]+$" OR value MATCHES "^\\."))
    set(reason "it is no chip name such as gpiochip0 (empty finds the chip by its label)")
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

# A device index, or a GStreamer pipeline that ends in the appsink OpenCV
# reads the frames from.
function(robot_platform_check_camera out value)
  set(reason "")
  string(LENGTH "${value}" length)
  if(value MATCHES "^[0-9]+$")
    if(NOT value MATCHES "^(0|[1-9][0-9]?)$")
      set(reason "a camera index is 0 to 99")
    endif()
  elseif(length EQUAL 0 OR length GREATER 1000)
    set(reason "it is neither a camera index nor a pipeline of at most 1000 characters")
  elseif(NOT value MATCHES "^[ -~]+$")
    set(reason "a pipeline holds printable characters only")
  elseif(NOT value MATCHES "(^|!) *appsink( [^!]*)?$")
    set(reason "a pipeline ends in appsink")
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

# The recorder's folder: empty (no recording) or an absolute path.
function(robot_platform_check_record out value)
  set(reason "")
  string(LENGTH "${value}" length)
  if(length GREATER 200)
    set(reason "a folder path is at most 200 characters")
  elseif(NOT value STREQUAL "" AND NOT value MATCHES "^/[A-Za-z0-9_./-]*$")
    set(reason "it is no absolute folder path of letters, digits and '_./-' (empty records nothing)")
  elseif(value MATCHES "\\.\\.")
    set(reason "a folder path holds no '..'")
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

# A wait in milliseconds: a whole number of `lo` to `hi`, no leading zeros.
function(robot_platform_check_wait out value lo hi)
  set(reason "")
  if(NOT value MATCHES "^(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?)$" OR value LESS lo OR value GREATER hi)
    set(reason "it is no wait of ${lo} to ${hi} ms")
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

# A size cap of the recorder in MiB.
function(robot_platform_check_megabytes out value)
  set(reason "")
  if(NOT value MATCHES "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?$")
    set(reason "it is no whole number of MiB from 1 to 99999")
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

function(robot_platform_check_uss_wait out value)
  robot_platform_check_wait(reason "${value}" 1 1000)
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

function(robot_platform_check_arduino_wait out value)
  robot_platform_check_wait(reason "${value}" 0 10000)
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

# `cmake -P` of the settings tests only wants the checks above.
if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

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
foreach(setting serial_device i2c_bus gpio_chip camera record record_run_mb record_folder_mb
        uss_wait_ms arduino_wait_ms)
  string(TOUPPER "ROBOT_${setting}" name)
  string(REGEX REPLACE "_ms$" "" check ${setting})
  if(setting MATCHES "^(serial_device|i2c_bus)$")
    set(check device_path)
  elseif(setting MATCHES "_mb$")
    set(check megabytes)
  endif()
  cmake_language(CALL robot_platform_check_${check} reason "${${name}}")
  if(reason)
    message(FATAL_ERROR "${name} '${${name}}' is refused: ${reason}")
  endif()
endforeach()

# A pipeline may hold quotes and backslashes: escaped for the C string.
string(REPLACE "\\" "\\\\" ROBOT_CAMERA_STRING "${ROBOT_CAMERA}")
string(REPLACE "\"" "\\\"" ROBOT_CAMERA_STRING "${ROBOT_CAMERA_STRING}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/platform_config.h.in
               ${ROBOT_GENERATED_DIR}/platform_config.h @ONLY)
