# The import command tests drive the executable against the dev backend and run fake host
# tools (tests/fakes) as real child processes.
if(TARGET test_cli)
  test_uses_loopback(test_cli)
endif()
