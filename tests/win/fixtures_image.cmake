# The launcher executable's image: one packed launcher to inspect, and the
# same payload linked a second time under another file name (same manifest
# name), to show that linking is reproducible.
ombrix_fixture(image_check ARGS --text main.dll=x)

set(image_relinked ${OMBRIX_FIXTURE_DIR}/image_check_relinked.exe)
add_custom_command(
  OUTPUT ${image_relinked}
  COMMAND ${OMBRIX_HOST_BIN}/ombrix-pack --quiet --launcher-parts ${OMBRIX_PARTS_DIR}
          --raw-payload ${OMBRIX_FIXTURE_DIR}/image_check.payload --name image_check -o ${image_relinked}
  DEPENDS ${OMBRIX_FIXTURE_DIR}/image_check.exe ${OMBRIX_HOST_BIN}/ombrix-pack ${OMBRIX_PARTS_FILES}
  WORKING_DIRECTORY ${OMBRIX_FIXTURE_DIR}
  VERBATIM)
add_custom_target(fixture_image_check_relinked DEPENDS ${image_relinked})
add_dependencies(fixture_image_check_relinked fixture_image_check)
add_dependencies(win_fixtures fixture_image_check_relinked)
