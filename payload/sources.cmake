# Attached payload: the stream reader is pure; the linked payload is Windows-only.
list(APPEND OMBRIX_PURE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/stream_reader.cpp)
list(APPEND OMBRIX_LAUNCHER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/attached_payload.cpp)
list(APPEND OMBRIX_PURE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/archive_walk.cpp)
list(APPEND OMBRIX_LAUNCHER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/archive_unpacker.cpp)
