# The launcher's resources as the packing tool uses them: the manifest
# template and the default icon, drawn by a host tool into the parts dir.
set(OMBRIX_DEFAULT_ICON_DIR ${CMAKE_BINARY_DIR}/parts/default-icon)
add_custom_command(
  OUTPUT ${OMBRIX_DEFAULT_ICON_DIR}/icon-256.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OMBRIX_DEFAULT_ICON_DIR}
  COMMAND ${OMBRIX_HOST_BIN}/ombrix-draw-icon ${OMBRIX_DEFAULT_ICON_DIR}
  DEPENDS ${OMBRIX_HOST_BIN}/ombrix-draw-icon
  VERBATIM)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/parts/launcher.manifest.in
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_LIST_DIR}/launcher.manifest.in
          ${CMAKE_BINARY_DIR}/parts/launcher.manifest.in
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/launcher.manifest.in
  VERBATIM)
