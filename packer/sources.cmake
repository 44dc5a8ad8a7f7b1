# Sources shared by the host build, the Windows build and the fuzz harnesses:
# the PE reader and the executable writer, pure C++ over the C runtime's
# file calls, and the narrow platform files the writer's file form uses.
set(OMBRIX_PE_READER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pe_reader.cpp)
set(OMBRIX_PE_WRITER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pe_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launcher_template.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource_section.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_resource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pe_checksum.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_file.cpp)
# Where output goes and what an interrupt removes, and which file a path
# names: one implementation per system behind each header.
if(WIN32)
  set(OMBRIX_PACK_PLATFORM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/private_workspace_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/interrupt_cleanup_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_identity_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows_path.cpp)
else()
  set(OMBRIX_PACK_PLATFORM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/private_workspace_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/interrupt_cleanup_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_identity_posix.cpp)
endif()
list(APPEND OMBRIX_PE_WRITER_SOURCES ${OMBRIX_PACK_PLATFORM_SOURCES})
