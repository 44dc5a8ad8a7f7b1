# Environment and paths.
list(APPEND OMBRIX_PURE_SOURCES)
list(APPEND OMBRIX_LAUNCHER_SOURCES)
list(APPEND OMBRIX_LAUNCHER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/executable_path.cpp)
list(APPEND OMBRIX_PURE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/text_widening.cpp
  ${CMAKE_CURRENT_LIST_DIR}/random_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_template.cpp)
list(APPEND OMBRIX_LAUNCHER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_template_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/directory_creation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private_directory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link_check.cpp)
