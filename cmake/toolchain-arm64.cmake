# The 64-bit Pi 3, 4 and 5 (Debian arm64); see toolchain-debian.cmake.
set(ROBOT_TARGET_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian.cmake)
