# The install tree and the .deb: executable, manual page, completion and package documents.
add_test(NAME package_install_and_deb
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/package_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(package_install_and_deb PROPERTIES TIMEOUT 300)
