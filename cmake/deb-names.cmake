# Debian's names for the runtime packages of shared libraries, by soname
# (Debian policy 8.1): libfoo_bar.so.3 is in libfoo-bar3, libfoo2.so.1 in
# libfoo2-1; the C and C++ runtimes, zlib and libjpeg have names of their
# own.
# CPACK_ROBOT_CXX_MAJOR, when set, is the least libstdc++6 version.

# robot_deb_of_soname(SONAME OUT): the Debian package that ships SONAME.
function(robot_deb_of_soname soname out)
  if(soname MATCHES "^(libc|libm|libpthread|libdl|librt)\\.so\\.6$")
    set(${out} libc6 PARENT_SCOPE)
  elseif(soname STREQUAL "libstdc++.so.6" AND CPACK_ROBOT_CXX_MAJOR)
    set(${out} "libstdc++6 (>= ${CPACK_ROBOT_CXX_MAJOR})" PARENT_SCOPE)
  elseif(soname MATCHES "^ld-linux")
    set(${out} libc6 PARENT_SCOPE)
  elseif(soname STREQUAL "libz.so.1")
    set(${out} zlib1g PARENT_SCOPE) # an older name than the policy's
  elseif(soname STREQUAL "libjpeg.so.62")
    set(${out} libjpeg62-turbo PARENT_SCOPE) # the build Debian ships
  elseif(soname MATCHES "^(.+)\\.so\\.([0-9.]+)$")
    set(name ${CMAKE_MATCH_1})
    set(version ${CMAKE_MATCH_2})
    string(TOLOWER "${name}" name)
    string(REPLACE "_" "-" name "${name}")
    if(name MATCHES "[0-9]$")
      set(${out} "${name}-${version}" PARENT_SCOPE)
    else()
      set(${out} "${name}${version}" PARENT_SCOPE)
    endif()
  else()
    message(FATAL_ERROR "no Debian package name for ${soname}")
  endif()
endfunction()
