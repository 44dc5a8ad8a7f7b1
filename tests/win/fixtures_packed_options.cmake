# An application packed with ombrix-pack's executable options: the console
# subsystem, version information with text beyond ASCII, and an execution
# level other than the default.
ombrix_test_app(console_report_app ${CMAKE_SOURCE_DIR}/tests/apps/console_report_app.cpp)
set(packed_options_dir ${OMBRIX_FIXTURE_DIR}/packed_options_app)
set(packed_options_exe ${OMBRIX_FIXTURE_DIR}/packed_options.exe)
add_custom_command(
  OUTPUT ${packed_options_exe}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${packed_options_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${packed_options_dir}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:console_report_app> ${packed_options_dir}/app.dll
  COMMAND ${OMBRIX_HOST_BIN}/ombrix-pack --quiet --launcher-parts ${OMBRIX_PARTS_DIR} --level 3 --console
          --execution-level highestAvailable --file-version 1.2.3.4 --product-version 5.6
          --company "Ombrix Tests" --product-name "Options Probe" --description "Zürich ☃ test"
          --copyright "© 2024 Ombrix" -o ${packed_options_exe} ${packed_options_dir}
  DEPENDS console_report_app ${OMBRIX_HOST_BIN}/ombrix-pack launcher_parts ${OMBRIX_PARTS_FILES}
  WORKING_DIRECTORY ${OMBRIX_FIXTURE_DIR}
  VERBATIM)
add_custom_target(fixture_packed_options DEPENDS ${packed_options_exe})
add_dependencies(win_fixtures fixture_packed_options)
