# Cross build for the robot's Raspberry Pi with the build machine's Debian
# cross compiler against a root folder that holds the target release's
# libraries and headers (scripts/test-target makes one). Read through
# toolchain-armhf.cmake (32-bit, Debian armhf) or toolchain-arm64.cmake
# (64-bit, Debian arm64), which set ROBOT_TARGET_TRIPLE:
#
#   cmake --preset deb13-arm64 -DROBOT_TARGET_ROOT=/path/to/arm64-root
#
# The root may also come from the environment variable of the same name.
# Executables built here run on the build machine under qemu-user, which
# is how ctest runs the unit tests.

set(CMAKE_SYSTEM_NAME Linux)
if(ROBOT_TARGET_TRIPLE STREQUAL "arm-linux-gnueabihf")
  set(CMAKE_SYSTEM_PROCESSOR arm)
  set(_robot_qemu qemu-arm-static)
else()
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(_robot_qemu qemu-aarch64-static)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${ROBOT_TARGET_TRIPLE})
set(CMAKE_C_COMPILER ${ROBOT_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ROBOT_TARGET_TRIPLE}-g++)

if(NOT ROBOT_TARGET_ROOT AND DEFINED ENV{ROBOT_TARGET_ROOT})
  set(ROBOT_TARGET_ROOT "$ENV{ROBOT_TARGET_ROOT}")
endif()
if(NOT ROBOT_TARGET_ROOT OR NOT EXISTS "${ROBOT_TARGET_ROOT}/usr/include/${ROBOT_TARGET_TRIPLE}")
  message(FATAL_ERROR "ROBOT_TARGET_ROOT must name a ${ROBOT_TARGET_TRIPLE} root folder "
                      "(scripts/test-target makes one); got '${ROBOT_TARGET_ROOT}'")
endif()
set(ROBOT_TARGET_ROOT "${ROBOT_TARGET_ROOT}" CACHE PATH "root folder with the target release's -dev packages")
# try_compile projects read this file again and need the root too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ROBOT_TARGET_ROOT)
set(_root "${ROBOT_TARGET_ROOT}")
set(_lib "${_root}/usr/lib/${ROBOT_TARGET_TRIPLE}")

set(CMAKE_SYSROOT "${_root}")
set(CMAKE_FIND_ROOT_PATH "${_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's cross compiler also searches its own copy of the build machine's
# release (/usr/TRIPLE/include and lib), ahead of the sysroot. The C library
# and everything else must be the target release's, so the headers are
# listed here in full: the compiler's C++ library and its own headers, then
# the root's; and the root's libraries and start files come first.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v - INPUT_FILE /dev/null
                OUTPUT_QUIET ERROR_VARIABLE _robot_v RESULT_VARIABLE _robot_rc)
if(NOT _robot_rc EQUAL 0)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} is missing (scripts/install-deps cross)")
endif()
string(REGEX MATCHALL "\n [^\n]*/c\\+\\+/[^\n]*" _robot_cxx_dirs "${_robot_v}")
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE _robot_gcc_inc OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_robot_c_inc "-isystem ${_robot_gcc_inc} -isystem ${_root}/usr/include/${ROBOT_TARGET_TRIPLE} -isystem ${_root}/usr/include")
set(_robot_cxx_inc "")
foreach(dir IN LISTS _robot_cxx_dirs)
  string(STRIP "${dir}" dir)
  get_filename_component(dir "${dir}" ABSOLUTE)
  string(APPEND _robot_cxx_inc " -isystem ${dir}")
endforeach()

# GCC notes the parameter-passing changes of GCC 7 (ARM) and 9 (AArch64)
# for std::vector<cv::Point> arguments; they concern only code mixed across
# compiler generations, which this build never does.
set(_robot_flags "-Wno-psabi")
# Debian 13 moved its 32-bit releases to 64-bit time_t and file offsets;
# its own compiler sets these by default, the build machine's may not.
set(_robot_release "")
if(EXISTS "${_root}/etc/os-release")
  file(STRINGS "${_root}/etc/os-release" _robot_release REGEX "^VERSION_ID=")
  string(REGEX REPLACE "[^0-9]" "" _robot_release "${_robot_release}")
endif()
if(ROBOT_TARGET_TRIPLE STREQUAL "arm-linux-gnueabihf" AND _robot_release GREATER_EQUAL 13)
  string(APPEND _robot_flags " -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
endif()
set(CMAKE_C_FLAGS_INIT "${_robot_flags} -nostdinc ${_robot_c_inc}")
set(CMAKE_CXX_FLAGS_INIT "${_robot_flags} -nostdinc${_robot_cxx_inc} ${_robot_c_inc}")

# The root is unpacked, not installed: the shared libraries that the
# target's libraries need in turn are found through rpath-link. The C++
# runtime linked is the release's (libstdc++-N-dev in the root), which may
# be newer than the compiler: the release's static libraries need it.
file(GLOB _robot_gcc_dirs LIST_DIRECTORIES true "${_root}/usr/lib/gcc/${ROBOT_TARGET_TRIPLE}/*")
list(SORT _robot_gcc_dirs COMPARE NATURAL)
list(POP_BACK _robot_gcc_dirs _robot_gcc_dir)
if(NOT EXISTS "${_robot_gcc_dir}/libstdc++.so")
  message(FATAL_ERROR "${_root} has no libstdc++-N-dev (scripts/test-target makes the root)")
endif()
set(_robot_link "-B${_lib}/ -L${_robot_gcc_dir} -L${_lib} -L${_root}/lib/${ROBOT_TARGET_TRIPLE}")
foreach(dir usr/lib/${ROBOT_TARGET_TRIPLE} lib/${ROBOT_TARGET_TRIPLE} usr/lib)
  string(APPEND _robot_link " -Wl,-rpath-link,${_root}/${dir}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_robot_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_robot_link}")

# pkg-config answers for the target, from inside the root.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_root}")
set(ENV{PKG_CONFIG_LIBDIR} "${_lib}/pkgconfig:${_root}/usr/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# qemu-user looks paths up in the root first (-L; QEMU_LD_PREFIX in the
# program's environment does the same for the programs that a test starts,
# which the kernel runs through binfmt_misc), but not those that faccessat
# checks, which is how Qt on arm64 looks for its plugin folder: that one is
# given as the build machine sees it.
find_program(ROBOT_QEMU ${_robot_qemu})
if(ROBOT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${ROBOT_QEMU};-L;${_root};-E;QEMU_LD_PREFIX=${_root};-E;QT_PLUGIN_PATH=${_lib}/qt5/plugins")
endif()
