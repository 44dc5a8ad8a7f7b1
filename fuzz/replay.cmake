# Included by the host build (cmake/host.cmake). The fuzz harnesses need
# clang and libFuzzer while the host build uses GCC, so they are built as an
# external project in their own configuration (the one `make fuzz` uses);
# each seed corpus fuzz/corpus/HARNESS becomes the test fuzz_replay.HARNESS:
# every committed input, then a fixed number of mutated runs with a fixed
# seed, under AddressSanitizer and UndefinedBehaviorSanitizer.
find_program(OMBRIX_CLANGXX clang++)
if(NOT OMBRIX_CLANGXX)
  message(FATAL_ERROR "clang++ not found. The fuzz replay tests need the packages clang and "
                      "libclang-rt-14-dev (scripts/install-deps.sh); -DOMBRIX_FUZZ_REPLAY=OFF leaves them out.")
endif()

set(OMBRIX_FUZZ_BUILD ${CMAKE_BINARY_DIR}/fuzz CACHE PATH "Build directory of the fuzz harnesses")
# Enough to pass every seed's neighbourhood once; a few seconds per harness.
set(OMBRIX_FUZZ_REPLAY_RUNS 2000 CACHE STRING "Runs of each fuzz replay test beyond its seed inputs")

include(ExternalProject)
ExternalProject_Add(fuzz_harnesses
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/fuzz
  BINARY_DIR ${OMBRIX_FUZZ_BUILD}
  CMAKE_ARGS -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

file(GLOB fuzz_corpora LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/corpus/*)
foreach(corpus ${fuzz_corpora})
  if(IS_DIRECTORY ${corpus})
    get_filename_component(harness ${corpus} NAME)
    add_test(NAME fuzz_replay.${harness}
             COMMAND ${CMAKE_SOURCE_DIR}/fuzz/replay-corpus.sh ${OMBRIX_FUZZ_BUILD}/${harness}_fuzzer ${corpus}
                     ${CMAKE_BINARY_DIR}/fuzz-replay/${harness} ${OMBRIX_FUZZ_REPLAY_RUNS})
    # A hang guard only.
    set_tests_properties(fuzz_replay.${harness} PROPERTIES TIMEOUT 600)
  endif()
endforeach()
