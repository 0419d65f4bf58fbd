# Device settings of the robot's backend.

set(ROBOT_DEVICE_BACKEND "linux" CACHE STRING
    "Device backend of the robot programs: linux (termios, i2c-dev, GPIO character device) or wiringpi")
set_property(CACHE ROBOT_DEVICE_BACKEND PROPERTY STRINGS linux wiringpi)
if(NOT ROBOT_DEVICE_BACKEND MATCHES "^(linux|wiringpi)$")
  message(FATAL_ERROR "ROBOT_DEVICE_BACKEND must be linux or wiringpi, not '${ROBOT_DEVICE_BACKEND}'")
endif()

set(ROBOT_I2C_BUS "/dev/i2c-1" CACHE STRING "I2C bus device of the rangers")
if(NOT ROBOT_I2C_BUS MATCHES "^/dev/[A-Za-z0-9_./-]+$" OR ROBOT_I2C_BUS MATCHES "\\.\\.")
  message(FATAL_ERROR "ROBOT_I2C_BUS must be a device path under /dev, not '${ROBOT_I2C_BUS}'")
endif()

set(ROBOT_GPIO_CHIP "" CACHE STRING
    "GPIO character device (name under /dev) of the switches; empty finds the Pi's chip by its label")
if(NOT ROBOT_GPIO_CHIP STREQUAL "" AND
   (NOT ROBOT_GPIO_CHIP MATCHES "^[A-Za-z0-9_.-]+$" OR ROBOT_GPIO_CHIP MATCHES "^\\."))
  message(FATAL_ERROR "ROBOT_GPIO_CHIP must be a chip name such as gpiochip0, not '${ROBOT_GPIO_CHIP}'")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/platform_config.h.in
               ${ROBOT_GENERATED_DIR}/platform_config.h @ONLY)
