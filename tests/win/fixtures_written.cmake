# Executables written from the launcher image templates by the executable
# writer (the host tool write-executable), with no compiler or linker: the
# payload from payload-fixture, the manifest template and default icon from
# the launcher parts.
#
#   ombrix_written_fixture(NAME TEMPLATE windowed|console
#                          PAYLOAD <payload-fixture arguments>
#                          [WRITER <write-executable options>] [DEPENDS ...])
#
# makes NAME.payload and NAME.exe, and lists the two tools' arguments (one a
# line, without the payload and output) in NAME.payload-args and
# NAME.writer-args, so that a test can give the same ones to the tools built
# for Windows.
function(ombrix_written_fixture name)
  cmake_parse_arguments(W "" "TEMPLATE" "PAYLOAD;WRITER;DEPENDS" ${ARGN})
  set(payload ${OMBRIX_FIXTURE_DIR}/${name}.payload)
  set(exe ${OMBRIX_FIXTURE_DIR}/${name}.exe)
  set(writer_args --template ${OMBRIX_PARTS_DIR}/launcher-${W_TEMPLATE}.exe
      --manifest-template ${OMBRIX_PARTS_DIR}/launcher.manifest.in --icons ${OMBRIX_PARTS_DIR}/default-icon ${W_WRITER})
  foreach(tool payload writer)
    set(args ${W_PAYLOAD})
    if(tool STREQUAL "writer")
      set(args ${writer_args})
    endif()
    string(JOIN "\n" lines ${args})
    file(GENERATE OUTPUT ${OMBRIX_FIXTURE_DIR}/${name}.${tool}-args CONTENT "${lines}\n")
  endforeach()
  add_custom_command(
    OUTPUT ${exe}
    COMMAND ${OMBRIX_HOST_BIN}/payload-fixture ${W_PAYLOAD} -o ${payload}
    COMMAND ${OMBRIX_HOST_BIN}/write-executable ${writer_args} --payload ${payload} -o ${exe}
    DEPENDS ${OMBRIX_HOST_BIN}/payload-fixture ${OMBRIX_HOST_BIN}/write-executable
            launcher_template_${W_TEMPLATE} launcher_parts ${OMBRIX_PARTS_FILES} ${W_DEPENDS}
    WORKING_DIRECTORY ${OMBRIX_FIXTURE_DIR}
    VERBATIM)
  add_custom_target(fixture_${name} DEPENDS ${exe})
  add_dependencies(win_fixtures fixture_${name})
endfunction()

set(written_probe_payload
  --file main.dll=$<TARGET_FILE:relaunch_probe_app> --text data\\note.txt=note)

# Windowed, with version information (texts beyond ASCII included).
ombrix_written_fixture(written_windowed TEMPLATE windowed
  PAYLOAD ${written_probe_payload}
  WRITER --name Written.Windowed --file-version 1.2.3.4 --product-version 65535.0.7.65534
         --string "CompanyName=Ombrix Test Company"
         --string "FileDescription=Written ✓ — ünïcødé 😀"
         --string "ProductName=Written"
         --string "LegalCopyright=© Nobody"
         --string "FileVersion=1.2.3.4"
         --string "ProductVersion=65535.0.7.65534"
  DEPENDS relaunch_probe_app)
# Console subsystem, no version information.
ombrix_written_fixture(written_console TEMPLATE console
  PAYLOAD ${written_probe_payload}
  WRITER --name Written.Console
  DEPENDS relaunch_probe_app)
# Asks for the highest available rights; only read, never run.
ombrix_written_fixture(written_elevated TEMPLATE windowed
  PAYLOAD --text main.dll=x
  WRITER --name Written.Elevated --execution-level highestAvailable)

# The same two tools built for Windows, over the same sources and zstd's
# full library: given the same arguments they must write the same bytes.
foreach(tool payload-fixture write-executable)
  string(REPLACE "-" "_" source ${tool})
  set(target ${source}_win)
  add_executable(${target} ${CMAKE_SOURCE_DIR}/tests/tools/${source}.cpp)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${tool} RUNTIME_OUTPUT_DIRECTORY ${OMBRIX_FIXTURE_DIR})
  add_dependencies(win_fixtures ${target})
endforeach()
target_link_libraries(payload_fixture_win PRIVATE payload_writer_win)
target_link_libraries(write_executable_win PRIVATE pe_writer_win payload_writer_win)
target_link_options(write_executable_win PRIVATE -municode)
