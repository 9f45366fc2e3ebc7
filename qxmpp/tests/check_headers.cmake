# Checks the headers of libQXmppQt6 as `cmake --install` puts them under a prefix:
# the include folder holds every public header of QXmpp's sources and nothing but
# headers, and each header compiles on its own through the CMake package at the
# compiler's default standard (the project in headers/).
#
#   cmake -DWORK_DIR=<scratch folder> -DSUITE_BINARY_DIR=<suite build tree>
#         -DQXMPP_SOURCE=<QXmpp's patched source tree> -DPROJECT_SOURCE=<headers/>
#         -DCXX=<compiler> -DGENERATOR=<generator> -DMAKE_PROGRAM=<its make program>
#         -DJOBS=<parallel compiles> -P check_headers.cmake

cmake_policy(VERSION 3.18)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
endfunction()

# Headers of QXmpp's sources that are not part of its interface: helpers of its own
# code, and the parts this build leaves out (calls need GStreamer, encrypted file
# sharing needs QCA).
set(not_public
  Algorithms.h Stream.h StringLiterals.h XmppSocket.h hsluv.h
  QXmppCall.h QXmppCallManager.h QXmppCallStream.h
  QXmppEncryptedFileSharingProvider.h QXmppFileEncryption.h)

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run("cmake --install" "${CMAKE_COMMAND}" --install "${SUITE_BINARY_DIR}" --prefix "${prefix}")
set(include_dir "${prefix}/include/QXmppQt6")

# --- what the include folder holds ----------------------------------------------
file(GLOB installed LIST_DIRECTORIES true RELATIVE "${include_dir}" "${include_dir}/*")
file(GLOB_RECURSE sources RELATIVE "${QXMPP_SOURCE}/src"
     "${QXMPP_SOURCE}/src/base/*.h" "${QXMPP_SOURCE}/src/client/*.h"
     "${QXMPP_SOURCE}/src/server/*.h")
set(faults)
foreach(file IN LISTS installed)
  if(NOT file MATCHES "\\.h$" OR IS_DIRECTORY "${include_dir}/${file}")
    list(APPEND faults "installed, but not a header: ${file}")
  endif()
endforeach()
set(public 0)
foreach(source IN LISTS sources)
  get_filename_component(name "${source}" NAME)
  if(name MATCHES "_p\\.h$" OR name IN_LIST not_public)
    continue()
  endif()
  math(EXPR public "${public} + 1")
  if(NOT name IN_LIST installed)
    list(APPEND faults "public header not installed: ${source}")
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n" faults)
  message(FATAL_ERROR "${include_dir}:\n${faults}")
endif()
list(LENGTH installed count)
message(STATUS "${count} files installed, all headers; all ${public} public headers among them")

# --- each header on its own ------------------------------------------------------
run("configuring the header check" "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE}"
    -B "${WORK_DIR}/build" -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
    "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_PREFIX_PATH=${prefix}")
file(STRINGS "${WORK_DIR}/build/CMakeCache.txt" package_dir REGEX "^QXmppQt6_DIR:")
string(REGEX REPLACE "^[^=]*=" "" package_dir "${package_dir}")
file(REAL_PATH "${package_dir}" package_dir)
file(REAL_PATH "${prefix}" real_prefix)
string(FIND "${package_dir}/" "${real_prefix}/" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "the CMake package found is ${package_dir}, not inside ${real_prefix}")
endif()
run("compiling each header on its own" "${CMAKE_COMMAND}" --build "${WORK_DIR}/build"
    --parallel "${JOBS}")
message(STATUS "every installed header compiles on its own")
file(REMOVE_RECURSE "${WORK_DIR}")
