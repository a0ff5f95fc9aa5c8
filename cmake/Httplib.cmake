# cpp-httplib for the dev backend and the loopback tests, as target nuvemo_httplib: Debian
# ships it as a compiled library described by pkg-config; an install from cpp-httplib's own
# CMake build (Homebrew's, for one) brings a package config instead.
if(NOT TARGET nuvemo_httplib)
  pkg_check_modules(CPP_HTTPLIB IMPORTED_TARGET GLOBAL cpp-httplib)
  add_library(nuvemo_httplib INTERFACE IMPORTED GLOBAL)
  if(CPP_HTTPLIB_FOUND)
    target_link_libraries(nuvemo_httplib INTERFACE PkgConfig::CPP_HTTPLIB)
  else()
    find_package(httplib CONFIG REQUIRED)
    target_link_libraries(nuvemo_httplib INTERFACE httplib::httplib)
  endif()
endif()
