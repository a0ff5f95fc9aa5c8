# The import command tests drive a helper with the import leaves against the dev backend
# and run fake host tools (tests/fakes) as real child processes.
add_executable(import_e2e_helper ${CMAKE_SOURCE_DIR}/tests/cli/import_helper_main.cpp)
target_link_libraries(import_e2e_helper PRIVATE nuvemo)
if(TARGET test_cli)
  add_dependencies(test_cli import_e2e_helper)
  target_compile_definitions(test_cli PRIVATE
    IMPORT_E2E_HELPER="$<TARGET_FILE:import_e2e_helper>"
    NUVEMO_FAKES_DIR="${CMAKE_SOURCE_DIR}/tests/fakes")
  if(TARGET nuvemo-dev-backend)
    target_compile_definitions(test_cli PRIVATE NUVEMO_DEV_BACKEND="$<TARGET_FILE:nuvemo-dev-backend>")
    add_dependencies(test_cli nuvemo-dev-backend)
  endif()
  if(NOT TARGET PkgConfig::TEST_CPP_HTTPLIB)
    pkg_check_modules(TEST_CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  endif()
  target_link_libraries(test_cli PRIVATE PkgConfig::TEST_CPP_HTTPLIB)
endif()
