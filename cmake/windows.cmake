# The Windows build: the launcher, linked once per subsystem into the image
# templates the packing tool writes executables from, the packing tool built
# for Windows, plus the tests that run under Wine.
set(OMBRIX_ZSTD_WIN_DIR "${CMAKE_SOURCE_DIR}/build/zstd-win" CACHE PATH
    "decompression-only zstd built for Windows (scripts/build-zstd-win.sh)")
set(OMBRIX_HOST_BIN "" CACHE PATH "the host build's bin directory (ombrix-pack)")
set(OMBRIX_DIST_DIR "${CMAKE_SOURCE_DIR}/build/dist" CACHE PATH
    "the staged distribution (make dist), where tests find the tools as users get them")

add_library(zstd_win STATIC IMPORTED)
set_target_properties(zstd_win PROPERTIES
  IMPORTED_LOCATION ${OMBRIX_ZSTD_WIN_DIR}/lib/libzstd.a
  INTERFACE_INCLUDE_DIRECTORIES ${OMBRIX_ZSTD_WIN_DIR}/include)

# zstd's full library (with the multi-threaded compressor), for the packing
# code built for Windows.
add_library(zstd_win_full STATIC IMPORTED)
set_target_properties(zstd_win_full PROPERTIES
  IMPORTED_LOCATION ${OMBRIX_ZSTD_WIN_DIR}/full/lib/libzstd.a
  INTERFACE_INCLUDE_DIRECTORIES ${OMBRIX_ZSTD_WIN_DIR}/full/include)

# Every Windows binary is linked statically: the launcher imports system DLLs
# only, and the tests run under Wine without libstdc++/libgcc DLLs beside them.
add_link_options(-static)

# The launcher: no exceptions, no RTTI.
add_library(ombrix_launcher STATIC)
target_compile_options(ombrix_launcher PRIVATE -fno-exceptions -fno-rtti -O2)
target_include_directories(ombrix_launcher PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ombrix_launcher PUBLIC zstd_win)
set_target_properties(ombrix_launcher PROPERTIES OUTPUT_NAME ombrix_launcher)

add_library(launcher_entry OBJECT launcher/launcher_entry.cpp)
target_compile_options(launcher_entry PRIVATE -fno-exceptions -fno-rtti -O2)
target_include_directories(launcher_entry PRIVATE ${CMAKE_SOURCE_DIR})

include(launcher/sources.cmake)
include(payload/sources.cmake)
include(paths/sources.cmake)
include(child/sources.cmake)
target_sources(ombrix_launcher PRIVATE ${OMBRIX_LAUNCHER_SOURCES} ${OMBRIX_PURE_SOURCES})

include(resources/resources.cmake)

# The launcher image templates: the launcher linked once, for each subsystem,
# with an empty payload section that the executable writer fills at pack
# time. Wide entry, static runtime (system DLLs only), ASLR with high
# entropy, DEP, no time stamp (the same build gives the same bytes),
# stripped. Sections start on page boundaries in the file: Wine maps such a
# section from the file but copies one that is not page-aligned into private
# memory at load, which for the payload would cost each process its whole
# compressed size. No resources: the writer adds the resource section.
#
#   ombrix_launcher_template(TARGET ENTRY <object library> SUBSYSTEM windowed|console
#                            DIRECTORY <dir>)
# links DIRECTORY/launcher-SUBSYSTEM.exe from ENTRY's object and the launcher
# library; tests and the benchmark link templates around entries of their own.
enable_language(ASM)
set(OMBRIX_TEMPLATE_LINK_SCRIPT ${CMAKE_SOURCE_DIR}/payload/payload_section.ld)
function(ombrix_launcher_template target)
  cmake_parse_arguments(T "" "ENTRY;SUBSYSTEM;DIRECTORY" "" ${ARGN})
  add_executable(${target} $<TARGET_OBJECTS:${T_ENTRY}> ${CMAKE_SOURCE_DIR}/payload/payload_section.S)
  target_link_libraries(${target} PRIVATE ombrix_launcher)
  if(T_SUBSYSTEM STREQUAL "console")
    set(subsystem_option -mconsole)
  else()
    set(subsystem_option -mwindows)
  endif()
  target_link_options(${target} PRIVATE -municode ${subsystem_option} -s
    -Wl,--dynamicbase,--high-entropy-va,--nxcompat -Wl,--no-insert-timestamp -Wl,--file-alignment,4096
    -Wl,-T,${OMBRIX_TEMPLATE_LINK_SCRIPT})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME launcher-${T_SUBSYSTEM}
    RUNTIME_OUTPUT_DIRECTORY ${T_DIRECTORY}
    LINK_DEPENDS ${OMBRIX_TEMPLATE_LINK_SCRIPT})
endfunction()

# The launcher parts, staged as the packing tool expects them
# (build/win/parts here, lib/ombrix in the distribution): the two templates,
# the manifest template and the default icon.
set(OMBRIX_PARTS_DIR ${CMAKE_BINARY_DIR}/parts)
foreach(subsystem windowed console)
  ombrix_launcher_template(launcher_template_${subsystem} ENTRY launcher_entry SUBSYSTEM ${subsystem}
                           DIRECTORY ${OMBRIX_PARTS_DIR})
endforeach()
set(OMBRIX_PARTS_FILES
  ${OMBRIX_PARTS_DIR}/launcher-windowed.exe ${OMBRIX_PARTS_DIR}/launcher-console.exe
  ${OMBRIX_PARTS_DIR}/launcher.manifest.in ${OMBRIX_PARTS_DIR}/default-icon/icon-256.png)
add_custom_target(launcher_parts ALL DEPENDS ${OMBRIX_PARTS_DIR}/launcher.manifest.in
                  ${OMBRIX_PARTS_DIR}/default-icon/icon-256.png)
add_dependencies(launcher_parts launcher_template_windowed launcher_template_console)

# Component "tool": what `make install` puts in place (the tool's parts).
install(FILES ${OMBRIX_PARTS_DIR}/launcher-windowed.exe ${OMBRIX_PARTS_DIR}/launcher-console.exe
              ${OMBRIX_PARTS_DIR}/launcher.manifest.in DESTINATION lib/ombrix COMPONENT tool)
install(DIRECTORY ${OMBRIX_PARTS_DIR}/default-icon DESTINATION lib/ombrix COMPONENT tool)

# The packing code built for Windows: the payload writer over zstd's full
# library and the executable writer, the same sources as the host's.
include(packer/sources.cmake)
add_library(payload_writer_win STATIC ${OMBRIX_PAYLOAD_WRITER_SOURCES})
target_include_directories(payload_writer_win PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(payload_writer_win PUBLIC zstd_win_full)
add_library(pe_writer_win STATIC ${OMBRIX_PE_WRITER_SOURCES} ${OMBRIX_PE_READER_SOURCES} packer/launcher_manifest.cpp)
target_include_directories(pe_writer_win PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(pe_writer_win PUBLIC payload_writer_win png_header)
# The rest of the tool, its icon code over the same stb sources as the
# Linux tool's included.
include(packer/image_code.cmake)
add_library(pack_inputs_win STATIC ${OMBRIX_PACK_INPUT_SOURCES})
target_include_directories(pack_inputs_win PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(pack_inputs_win PUBLIC pe_writer_win icon_images)

# ombrix-pack.exe: the packing tool for Windows x64, from the Linux tool's
# sources, linked statically (zstd's full library, the C and C++ runtimes)
# and staged in build/dist/bin beside the Linux one; both find the same
# launcher parts in ../lib/ombrix.
add_executable(ombrix_pack_win packer/ombrix_pack.cpp)
target_link_libraries(ombrix_pack_win PRIVATE pack_inputs_win)
target_link_options(ombrix_pack_win PRIVATE -municode -s)
set_target_properties(ombrix_pack_win PROPERTIES OUTPUT_NAME ombrix-pack RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
install(TARGETS ombrix_pack_win DESTINATION bin COMPONENT windows_tool)

# The example application that `make demo` packs.
add_subdirectory(examples)

if(BUILD_TESTING)
  add_subdirectory(tests/win)
endif()

# The benchmark's Windows-side parts, built only for make bench.
add_subdirectory(bench)
