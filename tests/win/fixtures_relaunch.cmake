# Relaunch and in-process start: helper programs, test applications (main
# DLLs exporting run_code, or deliberately not) and launchers packed around
# them.
set(relaunch_apps ${CMAKE_SOURCE_DIR}/tests/apps)

# Prints its C runtime argument vector; the stand-in child of the launch tests.
add_executable(argument_echo ${CMAKE_CURRENT_SOURCE_DIR}/argument_echo.cpp)
target_link_options(argument_echo PRIVATE -municode)
set_target_properties(argument_echo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OMBRIX_FIXTURE_DIR})

# Runs launch_child_and_wait with a faked executable path and a failing start.
add_executable(launch_probe ${CMAKE_CURRENT_SOURCE_DIR}/launch_probe.cpp)
target_link_options(launch_probe PRIVATE -municode)
target_link_libraries(launch_probe PRIVATE ombrix_launcher)
set_target_properties(launch_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OMBRIX_FIXTURE_DIR})

ombrix_test_app(relaunch_probe_app ${relaunch_apps}/relaunch_probe_app.cpp)
ombrix_test_app(relaunch_record_app ${relaunch_apps}/relaunch_record_app.cpp)
ombrix_test_app(relaunch_no_entry_app ${relaunch_apps}/relaunch_no_entry_app.cpp)
ombrix_test_app(relaunch_dep ${relaunch_apps}/relaunch_dep.cpp)
ombrix_test_app(relaunch_dep_app ${relaunch_apps}/relaunch_dep_app.cpp)
target_link_libraries(relaunch_dep_app PRIVATE relaunch_dep)

# The in-process tests load these from the fixture directory themselves.
add_dependencies(win_fixtures argument_echo launch_probe relaunch_record_app relaunch_no_entry_app relaunch_dep)

ombrix_fixture(relaunch_probe
  ARGS --file main.dll=$<TARGET_FILE:relaunch_probe_app> --text data\\note.txt=note
  DEPENDS relaunch_probe_app)
ombrix_fixture(relaunch_no_entry
  ARGS --file main.dll=$<TARGET_FILE:relaunch_no_entry_app>
  DEPENDS relaunch_no_entry_app)
# The dependency travels in the payload: found in the target directory.
ombrix_fixture(relaunch_dep_packed
  ARGS --file main.dll=$<TARGET_FILE:relaunch_dep_app> --file relaunch_dep.dll=$<TARGET_FILE:relaunch_dep>
  DEPENDS relaunch_dep_app relaunch_dep)
# The dependency lies only beside the executable (relaunch_dep.dll in the
# fixture directory): never searched there.
ombrix_fixture(relaunch_dep_beside
  ARGS --file main.dll=$<TARGET_FILE:relaunch_dep_app>
  DEPENDS relaunch_dep_app relaunch_dep)
# An archive that ends before its first entry.
ombrix_fixture(relaunch_no_entries ARGS)

# Loads by name in the application: dll_search_plugin.dll ships in the
# archive (origin 1) while another of that name lies beside the executable
# (origin 2, in the fixture directory).
ombrix_test_app(dll_search_app ${relaunch_apps}/dll_search_app.cpp)
add_library(dll_search_plugin_shipped SHARED ${relaunch_apps}/dll_search_plugin.cpp)
target_compile_definitions(dll_search_plugin_shipped PRIVATE PLUGIN_ORIGIN=1)
set_target_properties(dll_search_plugin_shipped PROPERTIES PREFIX "" OUTPUT_NAME dll_search_plugin
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/shipped-plugin
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/shipped-plugin)
add_library(dll_search_plugin_planted SHARED ${relaunch_apps}/dll_search_plugin.cpp)
target_compile_definitions(dll_search_plugin_planted PRIVATE PLUGIN_ORIGIN=2)
set_target_properties(dll_search_plugin_planted PROPERTIES PREFIX "" OUTPUT_NAME dll_search_plugin
  RUNTIME_OUTPUT_DIRECTORY ${OMBRIX_FIXTURE_DIR} ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/planted-plugin)
add_dependencies(win_fixtures dll_search_plugin_planted)
ombrix_fixture(dll_search
  ARGS --file main.dll=$<TARGET_FILE:dll_search_app> --file dll_search_plugin.dll=$<TARGET_FILE:dll_search_plugin_shipped>
  DEPENDS dll_search_app dll_search_plugin_shipped)
