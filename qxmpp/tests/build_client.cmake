# Builds the client program in client/ against libQXmppQt6 and runs it.
#
#   cmake -DPLACE=buildtree|installed -DWAY=cmake|pkgconfig -DWORK_DIR=<scratch folder>
#         -DSUITE_BINARY_DIR=<suite build tree> -DQXMPP_PREFIX=<the build tree's copy>
#         -DCLIENT_SOURCE=<client/> -DREADME=<the suite's README.md> -DCXX=<compiler>
#         -DREADELF=<readelf> -DGENERATOR=<generator> -DMAKE_PROGRAM=<its make program>
#         -P build_client.cmake
#
# PLACE buildtree uses the build tree's copy of the library; installed first runs
# `cmake --install --strip` of the suite's build tree into a prefix under WORK_DIR and
# then moves that prefix elsewhere. WAY cmake finds the library with
# find_package(QXmppQt6 CONFIG); pkgconfig runs the README's pkg-config lines as they
# stand, with <prefix> filled in. Both build and run the client without
# LD_LIBRARY_PATH, and the library it loads must come from the prefix.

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

# The indented lines that follow the README's note on them.
function(readme_pkgconfig_lines result)
  file(READ "${README}" text)
  set(note "<!-- qxmpp/tests/build_client.cmake runs these lines[^\n]*-->\n\n")
  if(NOT text MATCHES "${note}((    [^\n]*\n)+)")
    message(FATAL_ERROR "${README} has no pkg-config lines after the note on them")
  endif()
  string(REPLACE "\n    " "\n" lines "\n${CMAKE_MATCH_1}")
  string(SUBSTRING "${lines}" 1 -1 lines)
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()

# The installed library: stripped, under its own SONAME.
function(expect_stripped prefix)
  file(GLOB library LIST_DIRECTORIES false "${prefix}/lib/libQXmppQt6.so.*.*.*")
  if(NOT library)
    message(FATAL_ERROR "no libQXmppQt6.so.<version> in ${prefix}/lib")
  endif()
  run("readelf" "${READELF}" -S -d "${library}")
  if(output MATCHES "\\.debug_[a-z]+")
    message(FATAL_ERROR "${library} still holds ${CMAKE_MATCH_0} after `cmake --install --strip`")
  endif()
  if(NOT output MATCHES "\\(SONAME\\)[^\n]*\\[libQXmppQt6\\.so\\.5\\]")
    message(FATAL_ERROR "${library} has no SONAME libQXmppQt6.so.5:\n${output}")
  endif()
  file(SIZE "${library}" size)
  math(EXPR kib "${size} / 1024")
  message(STATUS "stripped library: ${kib} KiB")
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

if(PLACE STREQUAL "buildtree")
  set(prefix "${QXMPP_PREFIX}")
elseif(PLACE STREQUAL "installed")
  run("cmake --install" "${CMAKE_COMMAND}" --install "${SUITE_BINARY_DIR}"
      --prefix "${WORK_DIR}/staging" --strip)
  file(MAKE_DIRECTORY "${WORK_DIR}/moved")
  set(prefix "${WORK_DIR}/moved/prefix")
  file(RENAME "${WORK_DIR}/staging" "${prefix}")
  expect_stripped("${prefix}")
else()
  message(FATAL_ERROR "PLACE must be buildtree or installed, not '${PLACE}'")
endif()

set(no_library_path "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH)

if(WAY STREQUAL "cmake")
  run("configuring the client" "${CMAKE_COMMAND}" -S "${CLIENT_SOURCE}" -B "${WORK_DIR}/build"
      -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX}"
      "-DCMAKE_PREFIX_PATH=${prefix}")
  file(STRINGS "${WORK_DIR}/build/CMakeCache.txt" package_dir REGEX "^QXmppQt6_DIR:")
  string(REGEX REPLACE "^[^=]*=" "" package_dir "${package_dir}")
  expect_inside("${package_dir}" "${prefix}" "the CMake package found")
  run("building the client" ${no_library_path} "${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
  set(client "${WORK_DIR}/build/shim_client")
  run("running the client" ${no_library_path} "${client}")
elseif(WAY STREQUAL "pkgconfig")
  readme_pkgconfig_lines(lines)
  string(REPLACE "<prefix>" "${prefix}" lines "${lines}")
  file(WRITE "${WORK_DIR}/recipe.sh" "${lines}")
  configure_file("${CLIENT_SOURCE}/main.cpp" "${WORK_DIR}/client.cpp" COPYONLY)
  set(client "${WORK_DIR}/client")
  execute_process(COMMAND ${no_library_path} sh -e recipe.sh WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the README's pkg-config lines failed (${rc}):\n${lines}\n${output}\n${err}")
  endif()
else()
  message(FATAL_ERROR "WAY must be cmake or pkgconfig, not '${WAY}'")
endif()

set(expected "header Priority=urgent\nheader Topic=build\n")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the client printed\n${output}\nexpected\n${expected}")
endif()

run("ldd" ${no_library_path} ldd "${client}")
if(NOT output MATCHES "libQXmppQt6\\.so\\.5 => ([^\n]*) \\(0x")
  message(FATAL_ERROR "the client does not load libQXmppQt6.so.5:\n${output}")
endif()
expect_inside("${CMAKE_MATCH_1}" "${prefix}" "the library the client loads")
message(STATUS "${PLACE}/${WAY}: the client set and read the headers element")
