# The host build: the packing tool and the native tests of the pure logic.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)

# The launcher's pure logic, compiled natively for tests and fuzzing.
add_library(ombrix_pure STATIC)
target_include_directories(ombrix_pure PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ombrix_pure PUBLIC PkgConfig::ZSTD)
include(launcher/sources.cmake)
include(payload/sources.cmake)
include(paths/sources.cmake)
include(child/sources.cmake)
target_sources(ombrix_pure PRIVATE ${OMBRIX_PURE_SOURCES} ${OMBRIX_NATIVE_SOURCES})

add_subdirectory(packer)

# Makes test payloads, whole or deliberately damaged, for the tests under Wine.
add_executable(payload-fixture tests/tools/payload_fixture.cpp)
target_link_libraries(payload-fixture PRIVATE payload_writer)
set_target_properties(payload-fixture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(BUILD_TESTING)
  add_subdirectory(tests/host)
endif()

# The fuzz harnesses, built with clang; their tests replay the seed corpora.
option(OMBRIX_FUZZ_REPLAY "Build the fuzz harnesses and replay their seed corpora as tests" ON)
if(BUILD_TESTING AND OMBRIX_FUZZ_REPLAY)
  include(fuzz/replay.cmake)
endif()
