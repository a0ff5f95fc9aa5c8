# `cmake --install` places the executable, its manual page, its bash completion and the
# package documents; `make package` wraps them in a .deb whose dependencies dpkg-shlibdeps
# reads off the libraries the executable links (a .tar.gz on macOS). The manual page and the
# completion are generated from the command tree at build time, so they say what the help
# pages say.
include(GNUInstallDirs)
set(NUVEMO_PACKAGE nuvemo-desktop-helper)

# Debian versions start with a digit: "desktop-0.0.17" becomes 0.0.17; a name without one
# becomes 0.0.0~<name>.
if(NUVEMO_VERSION MATCHES "^[0-9]")
  set(NUVEMO_DEB_VERSION "${NUVEMO_VERSION}")
elseif(NUVEMO_VERSION MATCHES "-([0-9].*)$")
  set(NUVEMO_DEB_VERSION "${CMAKE_MATCH_1}")
else()
  set(NUVEMO_DEB_VERSION "0.0.0~${NUVEMO_VERSION}")
endif()

set(docs_dir ${CMAKE_BINARY_DIR}/package-docs)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${docs_dir}/changelog @ONLY)
add_custom_command(
  OUTPUT ${docs_dir}/${NUVEMO_PACKAGE}.1.gz ${docs_dir}/${NUVEMO_PACKAGE}.1 ${docs_dir}/${NUVEMO_PACKAGE}.bash
         ${docs_dir}/changelog.gz
  COMMAND nuvemo-docgen man > ${docs_dir}/${NUVEMO_PACKAGE}.1
  COMMAND ${GZIP_EXECUTABLE} -9nc ${docs_dir}/${NUVEMO_PACKAGE}.1 > ${docs_dir}/${NUVEMO_PACKAGE}.1.gz
  COMMAND nuvemo-docgen bash-completion > ${docs_dir}/${NUVEMO_PACKAGE}.bash
  COMMAND ${GZIP_EXECUTABLE} -9nc ${docs_dir}/changelog > ${docs_dir}/changelog.gz
  DEPENDS nuvemo-docgen ${docs_dir}/changelog
  COMMENT "Generating the manual page and bash completion"
  VERBATIM)
add_custom_target(nuvemo_package_docs ALL
  DEPENDS ${docs_dir}/${NUVEMO_PACKAGE}.1.gz ${docs_dir}/${NUVEMO_PACKAGE}.bash ${docs_dir}/changelog.gz)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS nuvemo-desktop-helper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${docs_dir}/${NUVEMO_PACKAGE}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${docs_dir}/${NUVEMO_PACKAGE}.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME ${NUVEMO_PACKAGE})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${docs_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${NUVEMO_PACKAGE})

set(CPACK_PACKAGE_VERSION "${NUVEMO_DEB_VERSION}")
if(APPLE)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_NAME ${NUVEMO_PACKAGE})
set(CPACK_PACKAGE_CONTACT "Nuvemo <support@nuvemo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sidecar linking local AI agents to Nuvemo cloud memory")
file(READ ${CMAKE_SOURCE_DIR}/packaging/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://nuvemo.com")
# The integrations start Nuvemo's MCP server through npx when the private runtime is absent.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nodejs")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
