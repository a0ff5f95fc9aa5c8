# The plugin tests drive the built executable against the dev backend, and run small
# fake host tools (tests/fakes) as real child processes.
if(TARGET test_plugin)
  test_uses_loopback(test_plugin)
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
