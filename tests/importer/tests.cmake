# The uploader tests talk to a cpp-httplib server on the loopback interface.
if(TARGET test_importer)
  pkg_check_modules(IMPORTER_CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(test_importer PRIVATE PkgConfig::IMPORTER_CPP_HTTPLIB)
endif()
