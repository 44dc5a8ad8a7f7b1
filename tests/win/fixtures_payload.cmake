# Launchers around damaged payloads, and the reporting probe.
add_executable(error_probe ${CMAKE_CURRENT_SOURCE_DIR}/error_probe.cpp)
target_link_options(error_probe PRIVATE -municode)
target_link_libraries(error_probe PRIVATE ombrix_launcher)
set_target_properties(error_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OMBRIX_FIXTURE_DIR})
add_dependencies(win_fixtures error_probe)

ombrix_fixture(payload_bad_header ARGS --header 4B415A --text main.dll=x)
ombrix_fixture(payload_window_28 ARGS --window-log 28 --text main.dll=x)
# The cut falls inside the first block of a stream larger than one block.
ombrix_fixture(payload_cut_frame ARGS --pattern main.dll=400000 --cut-frame 40)
ombrix_fixture(payload_no_end_marker ARGS --text main.dll=x --no-end-marker)
