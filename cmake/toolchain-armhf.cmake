# Cross build for the robot's Raspberry Pi: 32-bit ARM, hard float (Debian
# armhf), with the Debian cross compiler against an armhf root folder that
# holds the target's libraries and headers (scripts/test-armhf makes one).
#
#   cmake --preset armhf -DROBOT_ARMHF_ROOT=/path/to/armhf-root
#
# The root may also come from the environment variable of the same name.
# Executables built here run on the build machine under qemu-arm-static,
# which is how ctest and gtest_discover_tests run the unit tests.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

if(NOT ROBOT_ARMHF_ROOT AND DEFINED ENV{ROBOT_ARMHF_ROOT})
  set(ROBOT_ARMHF_ROOT "$ENV{ROBOT_ARMHF_ROOT}")
endif()
if(NOT ROBOT_ARMHF_ROOT OR NOT EXISTS "${ROBOT_ARMHF_ROOT}/usr/include")
  message(FATAL_ERROR "ROBOT_ARMHF_ROOT must name an armhf root folder "
                      "(scripts/test-armhf makes one); got '${ROBOT_ARMHF_ROOT}'")
endif()
set(ROBOT_ARMHF_ROOT "${ROBOT_ARMHF_ROOT}" CACHE PATH "armhf root folder with the target's -dev packages")
# try_compile projects read this file again and need the root too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ROBOT_ARMHF_ROOT)

set(CMAKE_SYSROOT "${ROBOT_ARMHF_ROOT}")
set(CMAKE_FIND_ROOT_PATH "${ROBOT_ARMHF_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The root is unpacked, not installed: the shared libraries that the
# target's libraries need in turn are found through rpath-link.
set(_robot_armhf_link "")
foreach(dir usr/lib/arm-linux-gnueabihf lib/arm-linux-gnueabihf usr/lib)
  string(APPEND _robot_armhf_link " -Wl,-rpath-link,${ROBOT_ARMHF_ROOT}/${dir}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_robot_armhf_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_robot_armhf_link}")
# GCC notes the parameter-passing change of GCC 7 on ARM for every
# std::vector<cv::Point> argument; it concerns only code mixed across
# compiler generations, which this build never does.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# pkg-config answers for the target, from inside the root.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ROBOT_ARMHF_ROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${ROBOT_ARMHF_ROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${ROBOT_ARMHF_ROOT}/usr/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

find_program(ROBOT_QEMU_ARM qemu-arm-static)
if(ROBOT_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ROBOT_QEMU_ARM};-L;${ROBOT_ARMHF_ROOT}")
endif()
