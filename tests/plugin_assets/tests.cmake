# The embedded plugins' Python suites, one ctest entry per test module.
set(plugin_assets_dir ${CMAKE_SOURCE_DIR}/tests/plugin_assets)
file(GLOB plugin_assets_suites CONFIGURE_DEPENDS ${plugin_assets_dir}/test_*.py)
foreach(suite IN LISTS plugin_assets_suites)
  get_filename_component(suite_name ${suite} NAME_WE)
  add_test(NAME plugin_assets_python_${suite_name}
    COMMAND python3 -m unittest discover -s ${plugin_assets_dir} -t ${plugin_assets_dir} -p ${suite_name}.py)
  set_tests_properties(plugin_assets_python_${suite_name} PROPERTIES
    TIMEOUT 120
    ENVIRONMENT
    "PYTHONDONTWRITEBYTECODE=1;NUVEMO_CMAKE_COMMAND=${CMAKE_COMMAND};NUVEMO_PLUGIN_ASSETS=${CMAKE_BINARY_DIR}/generated/plugin_assets")
endforeach()
