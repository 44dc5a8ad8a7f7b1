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
