# The plugin tests drive a helper with the plugin leaves against the dev backend, and run
# small fake host tools (tests/fakes) as real child processes.
add_executable(plugin_e2e_helper ${CMAKE_SOURCE_DIR}/tests/plugin/helpers/helper_with_plugin_leaves.cpp)
target_link_libraries(plugin_e2e_helper PRIVATE nuvemo)
if(TARGET test_plugin)
  add_dependencies(test_plugin plugin_e2e_helper)
  target_compile_definitions(test_plugin PRIVATE
    PLUGIN_E2E_HELPER="$<TARGET_FILE:plugin_e2e_helper>"
    NUVEMO_FAKES_DIR="${CMAKE_SOURCE_DIR}/tests/fakes")
  if(TARGET nuvemo-dev-backend)
    target_compile_definitions(test_plugin PRIVATE NUVEMO_DEV_BACKEND="$<TARGET_FILE:nuvemo-dev-backend>")
    add_dependencies(test_plugin nuvemo-dev-backend)
  endif()
endif()
if(TARGET test_plugin)
  if(NOT TARGET PkgConfig::TEST_CPP_HTTPLIB)
    pkg_check_modules(TEST_CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  endif()
  target_link_libraries(test_plugin PRIVATE PkgConfig::TEST_CPP_HTTPLIB)
endif()
