# The install tree and the .deb hold the executable alone, and the packaged copy runs.
add_test(NAME package_install_and_deb
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/package_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package_install_and_deb PROPERTIES TIMEOUT 300)
