# The settings' checks at configure time: the programs' own rules
# (platform/settings.cpp), run by a small judge built for the build
# machine. A script (cmake -P) that includes this file names the judge in
# ROBOT_SETTINGS_JUDGE.

# robot_settings_judge_build(): builds the judge under the build folder
# and sets ROBOT_SETTINGS_JUDGE. A cross build's toolchain is left out: the
# judge runs here.
function(robot_settings_judge_build)
  set(dir ${CMAKE_BINARY_DIR}/settings-judge)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=CMAKE_TOOLCHAIN_FILE --unset=CC --unset=CXX
                          ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/settings-judge
                          -B ${dir} -DCMAKE_BUILD_TYPE=Release -DROBOT_SOURCE=${PROJECT_SOURCE_DIR}
                          -DCMAKE_TOOLCHAIN_FILE=
                  RESULT_VARIABLE configured OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(configured EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir}
                    RESULT_VARIABLE built OUTPUT_VARIABLE said ERROR_VARIABLE said)
  endif()
  if(NOT configured EQUAL 0 OR NOT built EQUAL 0)
    message(FATAL_ERROR "the settings' judge could not be built for this machine:\n${said}")
  endif()
  set(ROBOT_SETTINGS_JUDGE ${dir}/settings-judge CACHE INTERNAL "the settings' judge")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/platform/settings.cpp)
endfunction()

# robot_settings_reason(OUT NAME VALUE): sets OUT to why VALUE is refused
# for the setting NAME, or to an empty string when it is good.
function(robot_settings_reason out name value)
  execute_process(COMMAND ${ROBOT_SETTINGS_JUDGE} "${name}=${value}"
                  RESULT_VARIABLE refused ERROR_VARIABLE said)
  set(reason "")
  if(NOT refused EQUAL 0)
    string(FIND "${said}" "' is refused: " at REVERSE)
    if(at LESS 0)
      message(FATAL_ERROR "the settings' judge: ${said}")
    endif()
    math(EXPR at "${at} + 14")
    string(SUBSTRING "${said}" ${at} -1 reason)
    string(STRIP "${reason}" reason)
  endif()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

# robot_settings_check(NAME...): stops the configure at the first of the
# settings NAME whose value is refused, naming it.
function(robot_settings_check)
  foreach(name IN LISTS ARGN)
    robot_settings_reason(reason ${name} "${${name}}")
    if(reason)
      message(FATAL_ERROR "${name} '${${name}}' is refused: ${reason}")
    endif()
  endforeach()
endfunction()
