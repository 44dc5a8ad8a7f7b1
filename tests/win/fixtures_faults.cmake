# Faults during unpacking and around the relaunched copy (unpack_faults_test.cpp).

# A copy that waits for the test: killed from outside, or ending while the
# test holds data\held.bin open.
ombrix_test_app(fault_app ${CMAKE_SOURCE_DIR}/tests/apps/fault_app.cpp)
ombrix_fixture(fault_wait
  ARGS --file main.dll=$<TARGET_FILE:fault_app> --text "data\\held.bin=held open at cleanup"
  DEPENDS fault_app)

# Payloads for a temp folder that fills up (the 1 MiB tmpfs): one far larger
# than the file system; one whose last entry ends 1,904 bytes into a page
# that no longer fits (104,304 bytes: three 32,768-byte chunks and one of
# 6,000). The main DLL is empty, so it takes no room of its own.
ombrix_fixture(fault_disk_over ARGS --text "main.dll=" --pattern "data\\big.bin=4194304")
ombrix_fixture(fault_disk_last_chunk ARGS --text "main.dll=" --pattern "data\\last.bin=104304")
# The launcher never gets past unpacking here, so its main DLL is a stand-in.
ombrix_fixture(fault_unwritable ARGS --text "main.dll=MZ")
# A console build whose unpacking takes a while (256 MiB of one repeated
# pattern, from a payload of a few KiB), for Ctrl+C in the middle of it.
ombrix_fixture(fault_interrupted OPTIONS --console
  ARGS --file main.dll=$<TARGET_FILE:fault_app> --pattern "data\\big.bin=268435456"
  DEPENDS fault_app)

# The tmpfs mounts, as a ctest fixture around the tests of
# unpack_faults_test.cpp: mounted before the first, unmounted after the last
# even when tests fail. The tests share the mounts, so they take turns.
set(OMBRIX_MOUNT_DIR ${OMBRIX_FIXTURE_DIR}/mounts)
add_test(NAME win_fault_mounts_setup COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tmpfs_mounts.sh mount ${OMBRIX_MOUNT_DIR})
add_test(NAME win_fault_mounts_cleanup
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tmpfs_mounts.sh unmount ${OMBRIX_MOUNT_DIR})
set_tests_properties(win_fault_mounts_setup PROPERTIES FIXTURES_SETUP fault_mounts)
set_tests_properties(win_fault_mounts_cleanup PROPERTIES FIXTURES_CLEANUP fault_mounts)
set(win_test_properties_unpack_faults_test FIXTURES_REQUIRED fault_mounts RESOURCE_LOCK fault_mounts)
