# Helpers shared by the CMakeLists of the tree.

# robot_program(NAME SOURCES src... [LIBS lib...] [DEFINES def...] [CAMERA])
#
# Builds one mission program against the robot's device backend (installed
# to bin/) and, when the simulator backend is part of the build, a second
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
    if(P_CAMERA)
      target_link_libraries(${target} PRIVATE robot_camera_${backend})
    endif()
    target_link_libraries(${target} PRIVATE robot_platform_${backend})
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

# robot_object_module(NAME SOURCES src... HEADERS hdr... [LIBS lib...])
#
# A module delivered on its own for other programs to link: an object
# library installed as NAME.o under lib/robot/ with its headers under
# include/robot/.
function(robot_object_module name)
  cmake_parse_arguments(P "" "" "SOURCES;HEADERS;LIBS" ${ARGN})
  add_library(${name}_object OBJECT ${P_SOURCES})
  target_link_libraries(${name}_object PUBLIC ${P_LIBS})
  install(FILES $<TARGET_OBJECTS:${name}_object>
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/robot RENAME ${name}.o)
  install(FILES ${P_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/robot)
endfunction()
