# Makes the application folder that fixtures_packed_folder.cmake packs with
# ombrix-pack: the test application as the one top-level DLL exporting
# run_code, beside nested folders, names beyond ASCII, an empty file and a
# copy of the DLL deeper down (not a main-DLL candidate).
#   cmake -DAPP_DLL=<dll> -DOUT=<folder> -P make_app_folder.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(COPY_FILE ${APP_DLL} ${OUT}/app.dll)
file(MAKE_DIRECTORY "${OUT}/bin/tools")
file(COPY_FILE ${APP_DLL} "${OUT}/bin/tools/second copy.dll")
file(WRITE "${OUT}/readme.txt" "Packed by ombrix-pack from a folder.\n")
file(WRITE "${OUT}/empty.txt" "")
file(WRITE "${OUT}/données/résumé été.txt" "accents\n")
file(WRITE "${OUT}/日本語/データ ☃.txt" "snowman\n")
file(WRITE "${OUT}/emoji 😀.txt" "outside the BMP\n")
file(WRITE "${OUT}/a/b/c/d/e/deep.txt" "deep\n")
string(REPEAT "line of a larger data file, compressible but not trivially so 0123456789\n" 4000 large)
file(WRITE "${OUT}/data/large.txt" "${large}")
