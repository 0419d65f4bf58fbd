# The 32-bit Pi (Debian armhf: ARMv7, hard float); see toolchain-debian.cmake.
set(ROBOT_TARGET_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian.cmake)
