# Read by cpack: the package's Depends from the shared libraries that the
# packaged executables need (ELF NEEDED entries). dpkg-shlibdeps cannot do
# this for the cross build, whose libraries are unpacked, not installed, so
# the runtime packages are named the way Debian names them from a library's
# soname: libfoo_bar.so.3 is libfoo-bar3, libfoo2.so.1 is libfoo2-1.

include(${CMAKE_CURRENT_LIST_DIR}/deb-names.cmake)

file(STRINGS "${CPACK_ROBOT_EXECUTABLES}" robot_executables)
set(robot_depends "")
set(robot_glibc "")
foreach(line IN LISTS robot_executables)
  string(REGEX REPLACE "^[^=]*=" "" exe "${line}")
  execute_process(COMMAND ${CPACK_ROBOT_READELF} -d -V ${exe} OUTPUT_VARIABLE elf
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${exe}")
  endif()
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${elf}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE "Shared library: \\[(.+)\\]" "\\1" soname "${entry}")
    robot_deb_of_soname(${soname} deb)
    list(APPEND robot_depends "${deb}")
  endforeach()
  # The newest glibc symbol version any executable needs.
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${elf}")
  foreach(entry IN LISTS versions)
    string(REGEX REPLACE "Name: GLIBC_" "" v "${entry}")
    if(NOT robot_glibc OR v VERSION_GREATER robot_glibc)
      set(robot_glibc ${v})
    endif()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES robot_depends)
list(SORT robot_depends)
if(robot_glibc)
  list(TRANSFORM robot_depends REPLACE "^libc6$" "libc6 (>= ${robot_glibc})")
endif()
list(JOIN robot_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
