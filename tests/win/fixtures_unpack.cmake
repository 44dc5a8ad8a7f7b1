# Payloads for the unpacking tests, read from the fixture dir by the tests
# themselves, and unpack_probe, which unpacks one into a given directory in a
# process of its own so that failures show their messages and exit status.
add_executable(unpack_probe ${CMAKE_CURRENT_SOURCE_DIR}/unpack_probe.cpp)
target_link_options(unpack_probe PRIVATE -municode)
target_link_libraries(unpack_probe PRIVATE ombrix_launcher)
set_target_properties(unpack_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OMBRIX_FIXTURE_DIR})
add_dependencies(win_fixtures unpack_probe)

# unpack_payload(NAME <payload-fixture arguments>) makes NAME.payload.
function(unpack_payload name)
  set(payload ${OMBRIX_FIXTURE_DIR}/${name}.payload)
  add_custom_command(
    OUTPUT ${payload}
    COMMAND ${OMBRIX_HOST_BIN}/payload-fixture ${ARGN} -o ${payload}
    DEPENDS ${OMBRIX_HOST_BIN}/payload-fixture
    VERBATIM)
  add_custom_target(payload_${name} DEPENDS ${payload})
  add_dependencies(win_fixtures payload_${name})
endfunction()

# The tree that unpack_test.cpp expects, entry for entry: nested and
# placeholder directories, empty files, chunk-boundary sizes, names beyond
# ASCII (one outside the BMP) and two names given twice, the later entry
# replacing a longer file and truncating another to nothing.
set(unpack_tree_entries
  --text "top.txt=top level"
  --text "a\\b\\c\\deep.txt=deep"
  --text "a\\b\\sibling.txt=sibling"
  --text "a\\empty.txt="
  --text "placeholder\\only\\.keep="
  --pattern "sizes\\exact.bin=32768"
  --pattern "sizes\\over.bin=32769"
  --text "ünïcødé\\日本語 ☃.txt=unicode"
  --text "emoji 😀.txt=astral"
  --text "replaced.txt=a much longer first version of this file"
  --text "truncated.txt=will become empty"
  --text "replaced.txt=short"
  --text "truncated.txt=")
unpack_payload(unpack_tree --text "main.dll=MAIN" ${unpack_tree_entries})

# The same tree behind a real launcher, whose application lists what the
# fresh launcher unpacked.
ombrix_test_app(unpack_tree_app ${CMAKE_CURRENT_SOURCE_DIR}/unpack_tree_app.cpp)
ombrix_fixture(unpack_tree_launcher
  ARGS --file main.dll=$<TARGET_FILE:unpack_tree_app> ${unpack_tree_entries}
  DEPENDS unpack_tree_app)
unpack_payload(unpack_empty)
unpack_payload(unpack_single --text "main.dll=MZ")
unpack_payload(unpack_blocked --text "blocker=a file" --text "blocker\\inside.txt=x")

# The longest name that fits (1023 units, in components a file system
# accepts) and one unit more.
string(REPEAT "n" 255 component)
unpack_payload(unpack_name_1023 --text "main.dll=MZ"
  --text "${component}\\${component}\\${component}\\${component}=longest")
unpack_payload(unpack_name_1024 --text "main.dll=MZ"
  --text "${component}\\${component}\\${component}\\${component}n=too long")

# Names that would reach outside the target directory, each after a
# harmless first entry; and one as the first entry. ("sub\\" stays last: in
# the middle of a list its '\' would escape the next ';'.)
set(unsafe_names
  "..\\ombrix_escape_parent.txt"
  "sub\\..\\..\\ombrix_escape_nested.txt"
  ".\\ombrix_escape_dot.txt"
  "\\ombrix_escape_rooted.txt"
  "C:\\ombrix_escape_absolute.txt"
  "C:ombrix_escape_drive_relative.txt"
  "main.dll:ombrix_escape_stream"
  "sub/../../ombrix_escape_slash.txt"
  "sub\\\\ombrix_escape_empty.txt"
  "sub\\")
set(index 0)
foreach(name ${unsafe_names})
  unpack_payload(unpack_unsafe_${index} --text "main.dll=MZ" --text "${name}=escaped")
  math(EXPR index "${index} + 1")
endforeach()
unpack_payload(unpack_unsafe_first --text "..\\ombrix_escape_first.dll=MZ")
