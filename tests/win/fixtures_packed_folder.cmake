# A folder packed the way a user packs one: ombrix-pack in folder mode with
# its own name and icon. The folder is rebuilt from make_app_folder.cmake;
# the icon is copied beside the executable for the tests that read it again.
set(packed_folder_dir ${OMBRIX_FIXTURE_DIR}/packed_folder_app)
set(packed_folder_exe ${OMBRIX_FIXTURE_DIR}/packed_folder.exe)
set(packed_folder_icon ${CMAKE_CURRENT_SOURCE_DIR}/data/quadrants.png)
add_custom_command(
  OUTPUT ${packed_folder_exe} ${OMBRIX_FIXTURE_DIR}/packed_folder_icon.png
  COMMAND ${CMAKE_COMMAND} -E copy ${packed_folder_icon} ${OMBRIX_FIXTURE_DIR}/packed_folder_icon.png
  COMMAND ${CMAKE_COMMAND} -DAPP_DLL=$<TARGET_FILE:unpack_tree_app> -DOUT=${packed_folder_dir}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/make_app_folder.cmake
  COMMAND ${OMBRIX_HOST_BIN}/ombrix-pack --quiet --launcher-parts ${OMBRIX_PARTS_DIR} --level 3
          --name Packed.Folder-App_1 --icon ${packed_folder_icon} -o ${packed_folder_exe} ${packed_folder_dir}
  DEPENDS unpack_tree_app ${CMAKE_CURRENT_SOURCE_DIR}/make_app_folder.cmake ${packed_folder_icon}
          ${OMBRIX_HOST_BIN}/ombrix-pack launcher_parts ${OMBRIX_PARTS_FILES}
  WORKING_DIRECTORY ${OMBRIX_FIXTURE_DIR}
  VERBATIM)
add_custom_target(fixture_packed_folder DEPENDS ${packed_folder_exe})
add_dependencies(win_fixtures fixture_packed_folder)
