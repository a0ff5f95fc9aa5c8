# The backend tests talk to real loopback servers: the dev backend as a child process
# and small cpp-httplib servers inside the test.
if(TARGET test_backend)
  test_uses_loopback(test_backend)
endif()
