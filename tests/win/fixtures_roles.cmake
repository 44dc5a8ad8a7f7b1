# Helpers of the role, executable-path and cleanup tests.
add_executable(sleeper ${CMAKE_CURRENT_SOURCE_DIR}/sleeper.cpp)
set_target_properties(sleeper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OMBRIX_FIXTURE_DIR})
add_dependencies(win_fixtures sleeper)

# A launcher whose application reports the handshake the relaunched copy saw.
ombrix_test_app(role_report_app ${CMAKE_SOURCE_DIR}/tests/apps/role_report_app.cpp)
target_link_libraries(role_report_app PRIVATE psapi)
ombrix_fixture(role_report
  ARGS --file main.dll=$<TARGET_FILE:role_report_app>
  DEPENDS role_report_app)

# guard_probe: a launcher whose entry makes the parent check's calls fail on
# request and logs every start (parent_fault_entry.cpp): a launcher parts
# folder of its own, with a template linked around that entry in place of
# the real one.
add_library(parent_fault_entry OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/parent_fault_entry.cpp)
target_compile_options(parent_fault_entry PRIVATE -fno-exceptions -fno-rtti -O2)
target_include_directories(parent_fault_entry PRIVATE ${CMAKE_SOURCE_DIR})
set(guard_parts ${CMAKE_CURRENT_BINARY_DIR}/guard-parts)
ombrix_launcher_template(guard_template ENTRY parent_fault_entry SUBSYSTEM windowed DIRECTORY ${guard_parts})
add_custom_command(
  OUTPUT ${guard_parts}/launcher.manifest.in
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${OMBRIX_PARTS_DIR}/default-icon ${guard_parts}/default-icon
  COMMAND ${CMAKE_COMMAND} -E copy ${OMBRIX_PARTS_DIR}/launcher.manifest.in ${guard_parts}/launcher.manifest.in
  DEPENDS launcher_parts ${OMBRIX_PARTS_DIR}/launcher.manifest.in ${OMBRIX_PARTS_DIR}/default-icon/icon-256.png
  VERBATIM)
add_custom_target(guard_parts DEPENDS ${guard_parts}/launcher.manifest.in)
add_dependencies(guard_parts guard_template)
ombrix_fixture(guard_probe
  ARGS --file main.dll=$<TARGET_FILE:relaunch_probe_app>
  DEPENDS relaunch_probe_app guard_parts guard_template ${guard_parts}/launcher.manifest.in
  PARTS ${guard_parts})

# A main.dll placed by someone else, in a folder of their choosing: the
# handshake tests check that no inherited value leads the copy to it.
ombrix_test_app(planted_app ${CMAKE_SOURCE_DIR}/tests/apps/planted_app.cpp)
add_dependencies(win_fixtures planted_app)

# The packed relaunch_probe started under strace -f (strace_relaunch.py): one
# relaunch, the status passed on. Skipped (77) where strace is absent.
add_test(NAME win_strace_single_relaunch
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/strace_relaunch.py ${OMBRIX_FIXTURE_DIR})
set_tests_properties(win_strace_single_relaunch PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
