# Sources shared by the host build, the Windows build and the fuzz harnesses:
# the PE reader; the payload writer with the input files it reads; the
# executable writer, pure C++ over the C runtime's file calls, with the
# narrow platform files its file form uses.
set(OMBRIX_PE_READER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pe_reader.cpp)
set(OMBRIX_PAYLOAD_WRITER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/payload_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_file.cpp)
set(OMBRIX_PE_WRITER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pe_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launcher_template.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource_section.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_resource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pe_checksum.cpp)
# The rest of ombrix-pack but its main and its image code (image_code.cmake):
# the folder walk, names, the main-DLL check, the launcher parts, what it
# asks of the system.
set(OMBRIX_PACK_INPUT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/entry_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pe_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pe_exports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_dlls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/missing_dlls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launcher_parts.cpp)
# Where output goes and what an interrupt removes, which file a path names,
# the folder walk and what the tool asks of the system: one implementation
# per system behind each header. On Windows the UTF-8 paths meet the wide
# calls in windows_path.
if(WIN32)
  list(APPEND OMBRIX_PAYLOAD_WRITER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_path.cpp)
  list(APPEND OMBRIX_PE_WRITER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/private_workspace_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/interrupt_cleanup_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_identity_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reparse_link_windows.cpp)
  list(APPEND OMBRIX_PACK_INPUT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app_folder_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tool_environment_windows.cpp)
else()
  list(APPEND OMBRIX_PE_WRITER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/private_workspace_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/interrupt_cleanup_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_identity_posix.cpp)
  list(APPEND OMBRIX_PACK_INPUT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app_folder_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tool_environment_posix.cpp)
endif()
