# Fixtures of the packing code built for Windows.
#
# link_tree: a folder tree with links to directories (make_link_tree.cmake).
set(link_tree_dir ${OMBRIX_FIXTURE_DIR}/link_tree)
add_custom_command(
  OUTPUT ${link_tree_dir}/app/readme.txt
  COMMAND ${CMAKE_COMMAND} -DOUT=${link_tree_dir} -P ${CMAKE_CURRENT_SOURCE_DIR}/make_link_tree.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_link_tree.cmake
  VERBATIM)
add_custom_target(fixture_link_tree DEPENDS ${link_tree_dir}/app/readme.txt)
add_dependencies(win_fixtures fixture_link_tree)

# The Windows platform side of the packing code (folder walk, file
# identity, workspace), tested on its own.
set(win_test_libraries_pack_platform_test pack_inputs_win)
