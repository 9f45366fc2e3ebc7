# Builds the client program in client/ against libQXmppQt6 and runs it.
#
#   cmake -DPLACE=buildtree|installed -DWAY=cmake|pkgconfig -DWORK_DIR=<scratch folder>
#         -DSUITE_BINARY_DIR=<suite build tree> -DQXMPP_PREFIX=<the build tree's copy>
#         -DCLIENT_SOURCE=<client/> -DCXX=<compiler> -DPKG_CONFIG=<pkg-config>
#         -DGENERATOR=<generator> -DMAKE_PROGRAM=<its make program> -P build_client.cmake
#
# PLACE buildtree uses the build tree's copy of the library; installed first runs
# `cmake --install` of the suite's build tree into a prefix under WORK_DIR. WAY
# cmake finds the library with find_package(QXmppQt6 CONFIG); pkgconfig compiles
# with the flags of `pkg-config --cflags --libs QXmppQt6` alone.

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# The library must come from `prefix`, not from anywhere else.
function(expect_inside path prefix what)
  file(REAL_PATH "${path}" real)
  file(REAL_PATH "${prefix}" real_prefix)
  string(FIND "${real}/" "${real_prefix}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${what} is ${real}, not inside ${real_prefix}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

if(PLACE STREQUAL "buildtree")
  set(prefix "${QXMPP_PREFIX}")
elseif(PLACE STREQUAL "installed")
  set(prefix "${WORK_DIR}/prefix")
  run("cmake --install" "${CMAKE_COMMAND}" --install "${SUITE_BINARY_DIR}" --prefix "${prefix}")
else()
  message(FATAL_ERROR "PLACE must be buildtree or installed, not '${PLACE}'")
endif()

if(WAY STREQUAL "cmake")
  run("configuring the client" "${CMAKE_COMMAND}" -S "${CLIENT_SOURCE}" -B "${WORK_DIR}/build"
      -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX}"
      "-DCMAKE_PREFIX_PATH=${prefix}")
  file(STRINGS "${WORK_DIR}/build/CMakeCache.txt" package_dir REGEX "^QXmppQt6_DIR:")
  string(REGEX REPLACE "^[^=]*=" "" package_dir "${package_dir}")
  expect_inside("${package_dir}" "${prefix}" "the CMake package found")
  run("building the client" "${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
  set(client "${WORK_DIR}/build/shim_client")
elseif(WAY STREQUAL "pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
  run("pkg-config" "${PKG_CONFIG}" --cflags --libs QXmppQt6)
  string(STRIP "${output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run("pkg-config libdir" "${PKG_CONFIG}" --variable=libdir QXmppQt6)
  string(STRIP "${output}" libdir)
  expect_inside("${libdir}" "${prefix}" "pkg-config's libdir")
  set(client "${WORK_DIR}/shim_client")
  # -fPIC: Qt's headers ask for position-independent code.
  run("compiling the client" "${CXX}" -std=c++17 -fPIC "${CLIENT_SOURCE}/main.cpp" ${flags}
      "-Wl,-rpath,${libdir}" -o "${client}")
else()
  message(FATAL_ERROR "WAY must be cmake or pkgconfig, not '${WAY}'")
endif()

run("running the client" "${client}")
set(expected "header Priority=urgent\nheader Topic=build\n")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the client printed\n${output}\nexpected\n${expected}")
endif()
message(STATUS "${PLACE}/${WAY}: the client set and read the headers element")
