# The plugin tests drive the built executable against the dev backend, and run small
# fake host tools (tests/fakes) as real child processes.
if(TARGET test_plugin)
  target_compile_definitions(test_plugin PRIVATE NUVEMO_FAKES_DIR="${CMAKE_SOURCE_DIR}/tests/fakes")
  if(TARGET nuvemo-dev-backend)
    target_compile_definitions(test_plugin PRIVATE NUVEMO_DEV_BACKEND="$<TARGET_FILE:nuvemo-dev-backend>")
    add_dependencies(test_plugin nuvemo-dev-backend)
  endif()
  if(NOT TARGET PkgConfig::TEST_CPP_HTTPLIB)
    pkg_check_modules(TEST_CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  endif()
  target_link_libraries(test_plugin PRIVATE PkgConfig::TEST_CPP_HTTPLIB)
endif()

# The Hermes and Tansy plugins as installed by the built executable, imported from the
# installed folders and run against the dev backend.
if(TARGET nuvemo-dev-backend)
  add_test(NAME plugin_installed_python_plugins
    COMMAND ${CMAKE_COMMAND} -E env
      NUVEMO_EXE=$<TARGET_FILE:nuvemo-desktop-helper>
      NUVEMO_DEV_BACKEND=$<TARGET_FILE:nuvemo-dev-backend>
      PYTHONDONTWRITEBYTECODE=1
      python3 -m unittest discover -s ${CMAKE_SOURCE_DIR}/tests/plugin -p installed_plugins_test.py)
  set_tests_properties(plugin_installed_python_plugins PROPERTIES TIMEOUT 180)
endif()
