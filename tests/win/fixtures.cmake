# Fixtures for the tests under Wine: launcher executables packed around
# payloads that payload-fixture (a host tool over the payload writer) makes,
# and test applications (DLLs exporting run_code) built here.
#
#   ombrix_fixture(NAME ARGS <payload-fixture arguments> [DEPENDS <files or targets>]
#                  [PARTS <launcher parts directory>] [OPTIONS <ombrix-pack options>])
# makes ${OMBRIX_FIXTURE_DIR}/NAME.exe, written from OMBRIX_PARTS_DIR unless
# PARTS names other parts (a template around a test entry of its own).
# Tests find fixtures in their working directory, which is OMBRIX_FIXTURE_DIR.
set(OMBRIX_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
file(MAKE_DIRECTORY ${OMBRIX_FIXTURE_DIR})
add_custom_target(win_fixtures ALL)

function(ombrix_fixture name)
  cmake_parse_arguments(F "" "PARTS" "ARGS;DEPENDS;OPTIONS" ${ARGN})
  if(NOT F_PARTS)
    set(F_PARTS ${OMBRIX_PARTS_DIR})
  endif()
  set(payload ${OMBRIX_FIXTURE_DIR}/${name}.payload)
  set(exe ${OMBRIX_FIXTURE_DIR}/${name}.exe)
  add_custom_command(
    OUTPUT ${exe}
    COMMAND ${OMBRIX_HOST_BIN}/payload-fixture ${F_ARGS} -o ${payload}
    COMMAND ${OMBRIX_HOST_BIN}/ombrix-pack --quiet --launcher-parts ${F_PARTS} ${F_OPTIONS}
            --raw-payload ${payload} -o ${exe}
    DEPENDS ${OMBRIX_HOST_BIN}/payload-fixture ${OMBRIX_HOST_BIN}/ombrix-pack launcher_parts ${OMBRIX_PARTS_FILES}
            ${F_DEPENDS}
    WORKING_DIRECTORY ${OMBRIX_FIXTURE_DIR}
    VERBATIM)
  add_custom_target(fixture_${name} DEPENDS ${exe})
  add_dependencies(win_fixtures fixture_${name})
endfunction()

# A test application: a DLL exporting run_code, written to the fixture dir.
function(ombrix_test_app name)
  add_library(${name} SHARED ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${OMBRIX_FIXTURE_DIR})
endfunction()

# Each area of the launcher declares its own fixtures in fixtures_<area>.cmake.
file(GLOB fixture_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fixtures_*.cmake)
foreach(list ${fixture_lists})
  include(${list})
endforeach()
