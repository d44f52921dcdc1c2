# cmake -DROOT=<folder> -DDIRS=<folders below ROOT> -DDOOR=<path below ROOT> -P check_eigen_door.cmake
# Fails when a C++ file under the folders DIRS of ROOT, other than DOOR, includes an Eigen header. The storage
# functions that DOOR specialises hold only while every file reaches Eigen through it: a file
# that included Eigen on its own would allocate with Eigen's default and free with ours.
if(NOT ROOT OR NOT DIRS OR NOT DOOR)
  message(FATAL_ERROR "check_eigen_door: ROOT, DIRS and DOOR are required")
endif()
set(files "")
foreach(dir ${DIRS})
  file(GLOB_RECURSE found RELATIVE ${ROOT} LIST_DIRECTORIES false
    ${ROOT}/${dir}/*.hpp ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.cc
    ${ROOT}/${dir}/*.inc)
  list(APPEND files ${found})
endforeach()
set(offenders "")
foreach(file ${files})
  if(file STREQUAL DOOR OR file MATCHES "/node_modules/")
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](Eigen|unsupported/Eigen)/")
  if(hits)
    list(APPEND offenders ${file})
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "these files include Eigen directly; include ${DOOR} instead:\n  ${text}")
endif()
