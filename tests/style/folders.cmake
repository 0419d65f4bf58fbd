# The build adds its folders by name: every CMakeLists.txt of the tree is in
# FOLDERS, the folders the build added (a folder that is not would never be
# built). SRC: the source tree; build folders and hidden ones are skipped.
cmake_minimum_required(VERSION 3.18)
file(GLOB tops RELATIVE ${SRC} ${SRC}/*)
set(lists "")
foreach(top IN LISTS tops)
  if(top MATCHES "^(build|\\.)" OR NOT IS_DIRECTORY ${SRC}/${top})
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE ${SRC} ${SRC}/${top}/CMakeLists.txt)
  list(APPEND lists ${found})
endforeach()
foreach(file IN LISTS lists)
  get_filename_component(folder ${file} DIRECTORY)
  if(NOT folder IN_LIST FOLDERS)
    message(SEND_ERROR "${file}: its folder is added by no add_subdirectory()")
  endif()
endforeach()
