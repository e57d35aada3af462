# The Debian package of an install (scripts/package runs cpack). Its dependencies come from the
# libraries the binary links, through dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME grd-hub)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Central station of a drinking-water utility's SCADA system")
set(CPACK_PACKAGE_CONTACT "GRD-HUB maintainers <grd-hub@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# postinst: the service's user (sysusers.d), its folders (tmpfiles.d) and its site file.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The local chart loader's library is Debian's: the package links it instead of carrying a copy.
# libpq is loaded only when a site names a PostgreSQL server, so shlibdeps does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjs-dygraphs, libpq5")
include(CPack)
