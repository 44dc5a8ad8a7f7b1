# Executables the host's ombrix-pack writes, whose arguments ombrix-pack.exe
# is given too (windows_build_test.cpp, pack_tool_test.cpp): the two tools
# must write the same bytes.
#
#   ombrix_pack_pair(NAME [PAYLOAD <payload-fixture arguments>] [FOLDER <folder>]
#                    [OPTIONS <ombrix-pack options>] [DEPENDS ...])
#
# packs FOLDER, or the payload that payload-fixture makes into NAME.payload
# (--raw-payload), into NAME.exe, in the fixture directory. Every path is
# given relative to the fixture directory, so that NAME.pack-args (the
# arguments after -o OUT, one a line) serves ombrix-pack.exe unchanged;
# NAME.payload-args lists payload-fixture's, for payload-fixture.exe.
file(RELATIVE_PATH pack_parts_relative ${OMBRIX_FIXTURE_DIR} ${OMBRIX_PARTS_DIR})
function(ombrix_pack_pair name)
  cmake_parse_arguments(P "" "FOLDER" "PAYLOAD;OPTIONS;DEPENDS" ${ARGN})
  set(exe ${OMBRIX_FIXTURE_DIR}/${name}.exe)
  set(arguments --quiet --launcher-parts ${pack_parts_relative} ${P_OPTIONS})
  set(commands)
  if(P_PAYLOAD)
    list(APPEND arguments --raw-payload ${name}.payload)
    list(APPEND commands COMMAND ${OMBRIX_HOST_BIN}/payload-fixture ${P_PAYLOAD} -o ${name}.payload)
    string(JOIN "\n" lines ${P_PAYLOAD})
    file(GENERATE OUTPUT ${OMBRIX_FIXTURE_DIR}/${name}.payload-args CONTENT "${lines}\n")
  else()
    file(RELATIVE_PATH folder ${OMBRIX_FIXTURE_DIR} ${P_FOLDER})
    list(APPEND arguments ${folder})
  endif()
  string(JOIN "\n" lines ${arguments})
  file(GENERATE OUTPUT ${OMBRIX_FIXTURE_DIR}/${name}.pack-args CONTENT "${lines}\n")
  add_custom_command(
    OUTPUT ${exe}
    ${commands}
    COMMAND ${OMBRIX_HOST_BIN}/ombrix-pack -o ${name}.exe ${arguments}
    DEPENDS ${OMBRIX_HOST_BIN}/payload-fixture ${OMBRIX_HOST_BIN}/ombrix-pack launcher_parts ${OMBRIX_PARTS_FILES}
            ${P_DEPENDS}
    WORKING_DIRECTORY ${OMBRIX_FIXTURE_DIR}
    VERBATIM)
  add_custom_target(fixture_${name} DEPENDS ${exe})
  add_dependencies(win_fixtures fixture_${name})
endfunction()

set(written_probe_payload
  --file main.dll=$<TARGET_FILE:relaunch_probe_app> --text data\\note.txt=note)

# Windowed, with version information (texts beyond ASCII included).
ombrix_pack_pair(written_windowed
  PAYLOAD ${written_probe_payload}
  OPTIONS --name Written.Windowed --file-version 1.2.3.4 --product-version 65535.0.7.65534
          --company "Ombrix Test Company" --description "Written ✓ — ünïcødé 😀" --product-name Written
          --copyright "© Nobody"
  DEPENDS relaunch_probe_app)
# Console subsystem, no version information.
ombrix_pack_pair(written_console
  PAYLOAD ${written_probe_payload}
  OPTIONS --name Written.Console --console
  DEPENDS relaunch_probe_app)
# Asks for the highest available rights; only read, never run.
ombrix_pack_pair(written_elevated
  PAYLOAD --text main.dll=x
  OPTIONS --name Written.Elevated --execution-level highestAvailable)

# The demo application, as `make demo` packs it.
ombrix_pack_pair(pack_demo
  FOLDER ${CMAKE_BINARY_DIR}/examples/demo
  OPTIONS --name ombrix-demo
  DEPENDS demo_main demo_greeting)

# A folder with an icon, version information and the console subsystem.
set(pack_options_dir ${OMBRIX_FIXTURE_DIR}/pack_options_app)
add_custom_command(
  OUTPUT ${pack_options_dir}/app.dll
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${pack_options_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${pack_options_dir}/data
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:console_report_app> ${pack_options_dir}/app.dll
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/data/quadrants.png ${pack_options_dir}/data/picture.png
  DEPENDS console_report_app ${CMAKE_CURRENT_SOURCE_DIR}/data/quadrants.png
  VERBATIM)
file(RELATIVE_PATH pack_icon_relative ${OMBRIX_FIXTURE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/data/quadrants.png)
ombrix_pack_pair(pack_options
  FOLDER ${pack_options_dir}
  OPTIONS --name Pack.Options --console --level 3 --icon ${pack_icon_relative} --file-version 2.4
          --company "Ombrix" --description "Ünïcødé ☃ options"
  DEPENDS ${pack_options_dir}/app.dll ${CMAKE_CURRENT_SOURCE_DIR}/data/quadrants.png)

# link_tree: a folder tree with links to directories (make_link_tree.cmake).
set(link_tree_dir ${OMBRIX_FIXTURE_DIR}/link_tree)
add_custom_command(
  OUTPUT ${link_tree_dir}/app/readme.txt
  COMMAND ${CMAKE_COMMAND} -DOUT=${link_tree_dir} -P ${CMAKE_CURRENT_SOURCE_DIR}/make_link_tree.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_link_tree.cmake
  VERBATIM)
add_custom_target(fixture_link_tree DEPENDS ${link_tree_dir}/app/readme.txt)
add_dependencies(win_fixtures fixture_link_tree)

# The Windows tool and the payload writer built for Windows, beside the
# fixtures: payload-fixture.exe from the same source as the host's.
add_executable(payload_fixture_win ${CMAKE_SOURCE_DIR}/tests/tools/payload_fixture.cpp)
set_target_properties(payload_fixture_win PROPERTIES OUTPUT_NAME payload-fixture
                      RUNTIME_OUTPUT_DIRECTORY ${OMBRIX_FIXTURE_DIR})
target_link_libraries(payload_fixture_win PRIVATE payload_writer_win)
add_dependencies(win_fixtures payload_fixture_win ombrix_pack_win)

# The Windows platform side of the packing code (folder walk, file
# identity, workspace), tested on its own.
set(win_test_libraries_pack_platform_test pack_inputs_win)

# Sends Ctrl+C to a program in a console of its own (console_interrupt.cpp).
add_executable(console_interrupt ${CMAKE_CURRENT_SOURCE_DIR}/console_interrupt.cpp)
target_link_options(console_interrupt PRIVATE -municode)
set_target_properties(console_interrupt PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OMBRIX_FIXTURE_DIR})
add_dependencies(win_fixtures console_interrupt)
