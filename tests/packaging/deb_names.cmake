# cmake -P: robot_deb_of_soname against the names Debian gives the packages.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/deb-names.cmake)

set(cases
    "libc.so.6=libc6"
    "libm.so.6=libc6"
    "ld-linux-armhf.so.3=libc6"
    "libstdc++.so.6=libstdc++6 (>= 12)"
    "libgcc_s.so.1=libgcc-s1"
    "libz.so.1=zlib1g"
    "libjpeg.so.62=libjpeg62-turbo"
    "libtbb.so.12=libtbb12"
    "libdc1394.so.25=libdc1394-25"
    "libopencv_core.so.406=libopencv-core406"
    "libopencv_highgui.so.406=libopencv-highgui406"
    "libopencv_videoio.so.406=libopencv-videoio406"
    "libxml2.so.2=libxml2-2"
    "libGL.so.1=libgl1")
set(failed 0)
foreach(case IN LISTS cases)
  string(REGEX MATCH "^([^=]+)=(.+)$" _ "${case}")
  set(soname ${CMAKE_MATCH_1})
  set(want ${CMAKE_MATCH_2})
  robot_deb_of_soname(${soname} got)
  if(NOT got STREQUAL want)
    message(SEND_ERROR "${soname}: got '${got}', want '${want}'")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "package names wrong")
endif()
