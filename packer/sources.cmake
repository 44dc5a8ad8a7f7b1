# Sources shared by the host build, the Windows build and the fuzz harnesses.
set(OMBRIX_PE_READER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pe_reader.cpp)
