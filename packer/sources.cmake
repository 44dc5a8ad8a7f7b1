# Sources shared by the host build, the Windows build and the fuzz harnesses:
# the PE reader and the executable writer, pure C++ over the C runtime's
# file calls.
set(OMBRIX_PE_READER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pe_reader.cpp)
set(OMBRIX_PE_WRITER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pe_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launcher_template.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource_section.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_resource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pe_checksum.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_access.cpp)
