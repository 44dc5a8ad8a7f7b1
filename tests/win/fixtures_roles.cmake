# Helpers of the role, executable-path and cleanup tests.
add_executable(sleeper ${CMAKE_CURRENT_SOURCE_DIR}/sleeper.cpp)
set_target_properties(sleeper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OMBRIX_FIXTURE_DIR})
add_dependencies(win_fixtures sleeper)
