# `cmake --install` places the executable and nothing else; `make package` wraps it in a .deb
# whose dependencies dpkg-shlibdeps reads off the libraries the executable links.
include(GNUInstallDirs)
install(TARGETS nuvemo-desktop-helper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian versions must start with a digit; a development build is 0.0.0~<name>.
if(NUVEMO_VERSION MATCHES "^[0-9]")
  set(CPACK_PACKAGE_VERSION "${NUVEMO_VERSION}")
else()
  set(CPACK_PACKAGE_VERSION "0.0.0~${NUVEMO_VERSION}")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nuvemo-desktop-helper)
set(CPACK_PACKAGE_CONTACT "Nuvemo <support@nuvemo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Internal sidecar for local history import and Agent integration repair.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
