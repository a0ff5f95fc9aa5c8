# The import command tests drive the executable against the dev backend and run fake host
# tools (tests/fakes) as real child processes.
if(TARGET test_cli)
  target_compile_definitions(test_cli PRIVATE NUVEMO_FAKES_DIR="${CMAKE_SOURCE_DIR}/tests/fakes")
  if(TARGET nuvemo-dev-backend)
    target_compile_definitions(test_cli PRIVATE NUVEMO_DEV_BACKEND="$<TARGET_FILE:nuvemo-dev-backend>")
    add_dependencies(test_cli nuvemo-dev-backend)
  endif()
  if(NOT TARGET PkgConfig::TEST_CPP_HTTPLIB)
    pkg_check_modules(TEST_CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  endif()
  target_link_libraries(test_cli PRIVATE PkgConfig::TEST_CPP_HTTPLIB)
endif()
