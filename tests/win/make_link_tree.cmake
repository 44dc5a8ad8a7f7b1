# Makes the folder tree with links that the Windows packing code's tests
# walk (pack_platform_test.cpp): files with names beyond ASCII, an empty
# directory, and Unix symbolic links to directories, which Wine shows as
# reparse points (Wine shows links to files as plain files, so none here).
#   cmake -DOUT=<folder> -P make_link_tree.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/app/data ${OUT}/app/empty ${OUT}/outside ${OUT}/app-other ${OUT}/output)
file(WRITE ${OUT}/app/readme.txt "read me\n")
file(WRITE "${OUT}/app/données/été ☃.txt" "accents\n")
file(WRITE ${OUT}/app/data/values.bin "0123456789")
file(WRITE ${OUT}/outside/secret.txt "not for the application\n")
# A link to a directory inside the folder, one to a directory outside it,
# and one from outside to the folder itself.
file(CREATE_LINK data ${OUT}/app/data-link SYMBOLIC)
file(CREATE_LINK ../outside ${OUT}/app/escape SYMBOLIC)
file(CREATE_LINK app ${OUT}/app-link SYMBOLIC)
# A link to a folder for ombrix-pack's output (pack_tool_test.cpp): written
# in through the link, and never replaced as an output itself.
file(CREATE_LINK output ${OUT}/output-link SYMBOLIC)
