# The Debian packages of an install (scripts/package runs cpack): grd-hub, the headless hub and its
# service, which carries no Qt, and grd-hub-window, the operator window, beside it. Their
# dependencies come from the libraries the binaries link, through dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME grd-hub)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description is its component's, first line the synopsis (no common summary, which
# CPack would put first in both).
# The maintainers' address is a placeholder until the utility names its own (here, in
# packaging/changelog.Debian and packaging/copyright).
set(CPACK_PACKAGE_CONTACT "GRD-HUB maintainers <grd-hub@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL hub)
if(GRD_HUB_GUI)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
# The Debian revision names the packaging of a release (packaging/changelog.Debian).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_HUB_PACKAGE_NAME grd-hub)
set(CPACK_COMPONENT_HUB_DESCRIPTION
    "Central station of a drinking-water utility's SCADA system\n\
GRD-HUB gathers the stations' reports, keeps the lists and the history,\n\
publishes the web dashboard and raises the alarms. This package runs it\n\
headless, as the service grd-hub.service; it carries no window toolkit.")
# The local chart loader's library is Debian's: the package links it instead of carrying a copy.
# libpq is loaded only when a site names a PostgreSQL server, so shlibdeps does not see it.
set(CPACK_DEBIAN_HUB_PACKAGE_DEPENDS "libjs-dygraphs, libpq5")
# postinst: the service's user (sysusers.d) and folders (tmpfiles.d); prerm stops the service;
# postrm: on purge, what the scripts made under /etc. The site file in /etc/grd-hub is a conffile:
# dpkg keeps an edited one over an upgrade, remove leaves it, purge removes it.
set(CPACK_DEBIAN_HUB_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm ${PROJECT_SOURCE_DIR}/packaging/conffiles)

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME grd-hub-window)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "Operator window of the GRD-HUB central station\n\
The hub with its operator window (Qt 6): the area map, the panels and the\n\
activity log on a desktop. grd-hub run without --headless starts it.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "grd-hub (= ${PROJECT_VERSION}-1)")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION misc)
include(CPack)
