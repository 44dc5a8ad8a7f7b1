# Launcher core. Pure files (no <windows.h>) build on both targets.
list(APPEND OMBRIX_PURE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/wide_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_end.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_reporting.cpp)
list(APPEND OMBRIX_LAUNCHER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/launcher_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launcher_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_error.cpp)
list(APPEND OMBRIX_LAUNCHER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/roles.cpp ${CMAKE_CURRENT_LIST_DIR}/parent_check.cpp)
list(APPEND OMBRIX_LAUNCHER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_path_windows.cpp)
# What the pure files call that needs Windows, for the native builds (tests
# and fuzzers).
list(APPEND OMBRIX_NATIVE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/system_error_native.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_path_native.cpp)
list(APPEND OMBRIX_LAUNCHER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/in_process_start.cpp)
