# One Debian package per build: the robot programs, the object modules
# with their headers, the systemd unit template with the user, groups and
# udev rules it needs, the worlds and, on a host
# build, the simulator with the sim builds of the programs.
#
#   cpack --config build/CPackConfig.cmake -B out   (scripts/package)
#
# The architecture is the target's, so the armhf cross build gives the
# robot's package. Depends is worked out when the package is made, from the
# shared libraries the packaged executables need (cmake/packaging-depends.cmake).

install(FILES ${PROJECT_SOURCE_DIR}/systemd/robot@.service
        DESTINATION lib/systemd/system)
# The package's own set-up (its postinst): the user robot and the groups
# i2c and gpio where missing, and udev rules giving those groups the I2C
# and GPIO nodes.
install(FILES ${PROJECT_SOURCE_DIR}/systemd/robot.sysusers
        DESTINATION lib/sysusers.d RENAME robot.conf)
install(FILES ${PROJECT_SOURCE_DIR}/systemd/60-robot.rules
        DESTINATION lib/udev/rules.d)

# /etc/default/robot: every run-time setting, commented, with the value
# built in. A conffile of the package; `cmake --install` keeps one that is
# already there.
configure_file(${PROJECT_SOURCE_DIR}/systemd/robot.default.in ${CMAKE_BINARY_DIR}/robot.default @ONLY)
install(CODE "
  set(robot_default \"\$ENV{DESTDIR}/etc/default/robot\")
  if(EXISTS \"\${robot_default}\")
    message(STATUS \"Kept: \${robot_default}\")
  else()
    file(INSTALL \"${CMAKE_BINARY_DIR}/robot.default\" DESTINATION /etc/default RENAME robot)
  endif()")
file(WRITE ${CMAKE_BINARY_DIR}/deb-control/conffiles "/etc/default/robot\n")

# The sim builds of the programs, for robot-sim to run:
#   robot-sim --world /usr/share/robot/worlds/W.json -- /usr/libexec/robot/sim/patrol
get_property(robot_programs GLOBAL PROPERTY ROBOT_PROGRAMS)
foreach(program IN LISTS robot_programs)
  if(TARGET ${program}-sim)
    install(TARGETS ${program}-sim RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/robot/sim)
  endif()
endforeach()
# The scenario files, in every package.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/worlds/ DESTINATION ${CMAKE_INSTALL_DATADIR}/robot/worlds
        FILES_MATCHING PATTERN "*.json")

# The executables the package holds, as INSTALLED-PATH=BUILT-FILE lines,
# for the dependency scan and the package check.
set(robot_packaged "")
foreach(program IN LISTS robot_programs)
  list(APPEND robot_packaged "${CMAKE_INSTALL_BINDIR}/${program}=$<TARGET_FILE:${program}>")
  if(TARGET ${program}-sim)
    list(APPEND robot_packaged
         "${CMAKE_INSTALL_LIBEXECDIR}/robot/sim/${program}=$<TARGET_FILE:${program}-sim>")
  endif()
endforeach()
if(TARGET robot-sim)
  list(APPEND robot_packaged "${CMAKE_INSTALL_BINDIR}/robot-sim=$<TARGET_FILE:robot-sim>")
endif()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/packaged-executables.txt
     CONTENT "$<JOIN:${robot_packaged},\n>\n")

if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  set(robot_deb_arch armhf)
elseif(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "aarch64-linux-gnu")
  set(robot_deb_arch arm64)
elseif(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "x86_64-linux-gnu")
  set(robot_deb_arch amd64)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE robot_deb_arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# The Debian release the package is made for shows in its version and file
# name (robot_0.1.0~deb13_arm64.deb): its Depends name that release's
# library packages. A cross build reads the release from its root folder.
set(robot_os_release /etc/os-release)
if(ROBOT_TARGET_ROOT)
  set(robot_os_release ${ROBOT_TARGET_ROOT}/etc/os-release)
endif()
set(robot_deb_version ${PROJECT_VERSION})
if(EXISTS ${robot_os_release})
  file(STRINGS ${robot_os_release} robot_os_id REGEX "^ID=")
  file(STRINGS ${robot_os_release} robot_os_version REGEX "^VERSION_ID=")
  string(REGEX REPLACE "[^0-9]" "" robot_os_version "${robot_os_version}")
  if(robot_os_id STREQUAL "ID=debian" AND robot_os_version)
    set(robot_deb_version "${PROJECT_VERSION}~deb${robot_os_version}")
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME robot)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${robot_deb_version})
set(CPACK_PACKAGE_CONTACT "robot maintainers <robot@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "On-board programs of the wheeled robot")
set(CPACK_PACKAGE_DESCRIPTION
    "The mission programs, the object modules with their headers and the\nsystemd unit template robot@.service that starts one program at boot.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${robot_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The number upload calls scp; the object modules are linked against OpenCV.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS openssh-client)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS libopencv-dev)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb-control/conffiles
    ${PROJECT_SOURCE_DIR}/systemd/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# Read again by cpack; CPACK_ROBOT_* carry what the dependency scan needs.
set(CPACK_ROBOT_EXECUTABLES ${CMAKE_BINARY_DIR}/packaged-executables.txt)
set(CPACK_ROBOT_READELF ${CMAKE_READELF})
set(CPACK_ROBOT_CXX_MAJOR ${CMAKE_CXX_COMPILER_VERSION})
string(REGEX MATCH "^[0-9]+" CPACK_ROBOT_CXX_MAJOR "${CPACK_ROBOT_CXX_MAJOR}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packaging-depends.cmake)
include(CPack)
