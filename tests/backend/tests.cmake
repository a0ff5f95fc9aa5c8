# The backend tests talk to real loopback servers: the dev backend as a child process
# and small cpp-httplib servers inside the test.
if(TARGET test_backend)
  pkg_check_modules(TEST_CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(test_backend PRIVATE PkgConfig::TEST_CPP_HTTPLIB)
  if(TARGET nuvemo-dev-backend)
    target_compile_definitions(test_backend PRIVATE NUVEMO_DEV_BACKEND="$<TARGET_FILE:nuvemo-dev-backend>")
    add_dependencies(test_backend nuvemo-dev-backend)
  endif()
endif()
