# Helpers shared by the CMakeLists of the tree.

# robot_program(NAME SOURCES src... [LIBS lib...] [DEFINES def...] [CAMERA])
#
# Builds one mission program against the robot's device backend (installed
# to bin/) and, when the simulator backend is built as well, a second
# copy `NAME-sim` against it, placed in ${CMAKE_BINARY_DIR}/sim-bin/ under
# the program's own name so that robot-sim runs it unchanged.
# CAMERA links the camera seam of the same backend.
function(robot_program name)
  cmake_parse_arguments(P "CAMERA" "" "SOURCES;LIBS;DEFINES" ${ARGN})
  set(backends robot)
  if(TARGET robot_platform_sim)
    list(APPEND backends sim)
  endif()
  foreach(backend IN LISTS backends)
    if(backend STREQUAL "robot")
      set(target ${name})
    else()
      set(target ${name}-sim)
    endif()
    add_executable(${target} ${P_SOURCES})
    target_compile_definitions(${target} PRIVATE ${P_DEFINES})
    target_link_libraries(${target} PRIVATE ${P_LIBS} robot_lib)
    # The recorder's wrappers come before the backend they pass the calls on to.
    if(P_CAMERA)
      target_link_libraries(${target} PRIVATE robot_record_camera robot_camera_${backend})
    endif()
    target_link_libraries(${target} PRIVATE robot_record_${backend} robot_platform_${backend})
    if(backend STREQUAL "sim")
      set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${name}
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sim-bin)
    else()
      install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ROBOT_PROGRAMS ${name})
endfunction()

# robot_object_module(NAME SOURCES src... HEADERS hdr... [LIBS lib...] [JOIN objlib...])
#
# A module delivered on its own for other programs to link: an object
# library installed as NAME.o under lib/robot/ with its headers under
# include/robot/. JOIN names object libraries the delivered NAME.o carries
# with it (a relocatable link, ${CMAKE_CURRENT_BINARY_DIR}/delivered/NAME.o),
# so that another program links it without them. The settings it carries
# are made local to it: two delivered modules link side by side.
function(robot_object_module name)
  cmake_parse_arguments(P "" "" "SOURCES;HEADERS;LIBS;JOIN" ${ARGN})
  add_library(${name}_object OBJECT ${P_SOURCES})
  target_link_libraries(${name}_object PUBLIC ${P_LIBS})
  install(FILES ${P_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/robot)
  if(NOT P_JOIN)
    install(FILES $<TARGET_OBJECTS:${name}_object>
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/robot RENAME ${name}.o)
    return()
  endif()
  set(objects $<TARGET_OBJECTS:${name}_object>)
  foreach(lib IN LISTS P_JOIN)
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  set(delivered ${CMAKE_CURRENT_BINARY_DIR}/delivered/${name}.o)
  add_custom_command(OUTPUT ${delivered}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/delivered
    COMMAND ${CMAKE_CXX_COMPILER} -r -nostdlib -o ${delivered} ${objects}
    COMMAND ${CMAKE_OBJCOPY} --wildcard --localize-symbol=settings_* ${delivered}
    DEPENDS ${name}_object ${P_JOIN} ${objects}
    COMMAND_EXPAND_LISTS
    COMMENT "Joining ${name}.o with what it carries")
  add_custom_target(${name}_delivered ALL DEPENDS ${delivered})
  install(FILES ${delivered} DESTINATION ${CMAKE_INSTALL_LIBDIR}/robot)
endfunction()

# robot_sim_test(NAME WORLD file PROGRAM name [SEED n] [UNTIL s]
#                [RESOURCE_LOCK lock...] [LABELS label...] [ARGS robot-sim-option...])
#
# An end-to-end test: robot-sim runs the sim build of PROGRAM on the world
# file and passes when every expectation in it held. The stage windows of
# a camera program are drawn nowhere, so no test needs a display.
# Programs that listen on the signal port take RESOURCE_LOCK port51000 (for
# systems where robot-sim cannot give the run a network namespace of its own).
function(robot_sim_test name)
  if(NOT TARGET robot-sim)
    return() # a build without the simulator (ROBOT_BUILD_SIM=OFF)
  endif()
  cmake_parse_arguments(P "" "WORLD;PROGRAM;SEED;UNTIL" "RESOURCE_LOCK;LABELS;ARGS" ${ARGN})
  set(args --world ${P_WORLD} --out ${CMAKE_BINARY_DIR}/sim-out/${name} ${P_ARGS})
  if(P_SEED)
    list(APPEND args --seed ${P_SEED})
  endif()
  if(P_UNTIL)
    list(APPEND args --until ${P_UNTIL})
  endif()
  set(command $<TARGET_FILE:robot-sim> ${args} -- ${CMAKE_BINARY_DIR}/sim-bin/${P_PROGRAM})
  robot_locked_test(${name} "e2e;${P_LABELS}" "${P_RESOURCE_LOCK}" ${command})
endfunction()

# robot_locked_test(NAME LABELS LOCKS COMMAND...): the test NAME running
# COMMAND with a timeout of 300 s, holding the ctest resource locks LOCKS.
# RESOURCE_LOCK orders the tests of one ctest run only, and the signal port
# is machine-wide: a test holding port51000 also takes one lock file, so
# that runs from other checkouts wait for each other, as the receiver's
# loopback tests do.
function(robot_locked_test name labels locks)
  set(command ${ARGN})
  if("port51000" IN_LIST locks)
    find_program(ROBOT_FLOCK flock)
    if(ROBOT_FLOCK)
      set(command ${ROBOT_FLOCK} /tmp/robot-port51000.lock ${command})
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 300)
  if(locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()

# robot_program_test_options(PROGRAM VAR): sets VAR to the robot_sim_test
# options a test of PROGRAM needs (the signal port's lock for the programs
# that listen on it), or to SKIP where this build has no sim build of
# PROGRAM (digit_tour needs the camera's libraries).
function(robot_program_test_options program var)
  set(options)
  if(program STREQUAL "digit_tour" AND NOT TARGET digit_tour-sim)
    set(options SKIP)
  elseif(program MATCHES "signal_drive|fetch_mission")
    set(options RESOURCE_LOCK port51000)
  endif()
  set(${var} ${options} PARENT_SCOPE)
endfunction()
