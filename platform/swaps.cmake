# Every call swapped at link time (ld's --wrap): the call as the code
# names it, then its link name. A swapped call X of an executable goes to
# __wrap_X, and __real_X reaches the original; platform/README.md says who
# answers each. The link names of the C++ calls are in this table only:
# code reaches them through link_swaps.h (SWAP_WRAP_x, SWAP_REAL_x, with
# `::` of the call written `_`), made from it.
set(ROBOT_LINK_SWAPS
  serialOpen serialOpen
  serialClose serialClose
  serialDataAvail serialDataAvail
  serialGetchar serialGetchar
  serialPutchar serialPutchar
  wiringPiSetupGpio wiringPiSetupGpio
  pinMode pinMode
  pullUpDnControl pullUpDnControl
  digitalRead digitalRead
  wiringPiI2CSetup wiringPiI2CSetup
  wiringPiI2CReadReg8 wiringPiI2CReadReg8
  wiringPiI2CWriteReg8 wiringPiI2CWriteReg8
  millis millis
  platform_camera_open _Z20platform_camera_openRN2cv12VideoCaptureEi
  cv::VideoCapture::read _ZN2cv12VideoCapture4readERKNS_12_OutputArrayE
  cv::imwrite _ZN2cv7imwriteERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERKSt6vectorIiSaIiEE
  raise raise
  sigaction sigaction
  usleep usleep
  time time
  __time64 __time64 # time where a 32-bit target has 64-bit time_t
  socket socket
  setsockopt setsockopt
  __setsockopt64 __setsockopt64 # setsockopt where a 32-bit target has 64-bit time_t
  bind bind
  listen listen
  close close
  accept accept
  recv recv
  rand rand
  srand srand
  grab_frame _Z10grab_framePKciii
  cv::waitKey _ZN2cv7waitKeyEi
  cv::imshow _ZN2cv6imshowERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayE
  cv::destroyWindow _ZN2cv13destroyWindowERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE)

# robot_link_swap(TARGET INTERFACE|PRIVATE CALL...)
# Swaps each CALL (a name of the table above) in TARGET's link, or in the
# links of what uses TARGET (INTERFACE).
function(robot_link_swap target scope)
  foreach(call IN LISTS ARGN)
    list(FIND ROBOT_LINK_SWAPS ${call} at)
    math(EXPR is_call "${at} % 2")
    if(at LESS 0 OR NOT is_call EQUAL 0)
      message(FATAL_ERROR "robot_link_swap: ${call} is not in platform/swaps.cmake")
    endif()
    math(EXPR at "${at} + 1")
    list(GET ROBOT_LINK_SWAPS ${at} symbol)
    target_link_options(${target} ${scope} -Wl,--wrap=${symbol})
  endforeach()
endfunction()

# link_swaps.h: the swapped C++ calls' __wrap_ and __real_ names.
set(swaps "")
list(LENGTH ROBOT_LINK_SWAPS n)
math(EXPR last "${n} - 1")
foreach(at RANGE 0 ${last} 2)
  math(EXPR next "${at} + 1")
  list(GET ROBOT_LINK_SWAPS ${at} call)
  list(GET ROBOT_LINK_SWAPS ${next} symbol)
  if(call STREQUAL symbol)
    continue()
  endif()
  string(REPLACE "::" "_" macro ${call})
  string(APPEND swaps "#define SWAP_WRAP_${macro} __wrap_${symbol}\n"
                      "#define SWAP_REAL_${macro} __real_${symbol}\n")
endforeach()
file(CONFIGURE OUTPUT ${ROBOT_GENERATED_DIR}/link_swaps.h CONTENT
"// Made by CMake from platform/swaps.cmake: the link names of the C++ calls
// swapped at link time, for the code that answers them.
#pragma once

${swaps}")
