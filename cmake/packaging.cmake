# Packages: `cpack -G DEB` and `cpack -G TGZ` in the build directory, after
# the install rules. The Debian packages are one per component: "sectormap"
# (the tool) and, when the GDAL driver is built, "gdal-plugin-sectormap", so
# that the tool does not pull GDAL in. The tarball holds the tree `cmake --install` makes; the
# Debian package keeps the documentation as Debian does: the licence in the
# machine-readable copyright format as doc/sectormap/copyright, the upstream
# changelog as changelog.gz, the package's own as changelog.Debian.gz, the
# manual page compressed.
set(SECTORMAP_MAINTAINER "The sectormap developers <sectormap@example.org>"
    CACHE STRING "Maintainer of the Debian package: a name and a mail address")
set(CPACK_PACKAGE_VENDOR "The sectormap developers")
set(CPACK_PACKAGE_CONTACT "${SECTORMAP_MAINTAINER}")
# The first package of each upstream version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Each Debian package's description begins with its own synopsis: no
# project-wide summary, which CPack would put in front of both.
set(sectormap_summary "edit the ground heights and water of sector terrain maps")
set(CPACK_PACKAGE_DESCRIPTION [[
sectormap loads a terrain map made of square sectors, then performs the
switches of its command line on it: it imports and exports the ground
heights and the water as images, removes water and saves the map under a
new name.]])
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME sectormap)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "${sectormap_summary}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_GDAL_PACKAGE_NAME gdal-plugin-sectormap)
set(CPACK_DEBIAN_GDAL_PACKAGE_SECTION science)
set(CPACK_DEBIAN_GDAL_PACKAGE_SUGGESTS "sectormap, gdal-bin")
set(CPACK_DEBIAN_GDAL_DESCRIPTION [[GDAL driver for sector terrain maps of sectormap
The SectorMap driver lets GDAL's programs, QGIS, rasterio and every other
GDAL client open a sector terrain map (NAME.mp and its sector files)
read-only, as a raster of its ground world heights, its 16-bit heights and
its water surface, with the water ids of its tiles as a subdataset. It reads
the map with the same code and the same checks as sectormap.]])
# libc, libstdc++ and every other library the tool links, as dpkg-shlibdeps
# finds them in the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs the manual page and the README use beside the tool.
set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS "imagemagick, gdal-bin, jq, gdal-plugin-sectormap")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES [[/\\.git(/|$)]] [[/build/]] [[/out/]])
# The Debian layout is made by an install script that runs only when CPack
# installs for the DEB generator.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} [[
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_CUSTOM_INSTALL_VARIABLES SECTORMAP_DEBIAN_LAYOUT=ON)
endif()
]])

# doc/sectormap/copyright: LICENSE in the machine-readable format.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
set(copyright_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" licence_terms "${licence}")
string(STRIP "${licence_terms}" licence_terms)
string(REGEX REPLACE "\n\n" "\n.\n" licence_terms "${licence_terms}")
string(REGEX REPLACE "\n" "\n " licence_terms "${licence_terms}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: sectormap
Upstream-Contact: ${SECTORMAP_MAINTAINER}

Files: *
Copyright: ${copyright_holder}
License: Expat

Files: testing/data/bmpsuite/*
Copyright: none claimed
License: public-domain
 The images of BMP Suite are in the public domain.

License: Expat
 ${licence_terms}
")
# doc/sectormap/changelog.Debian: one entry, dated as the release in
# CHANGELOG.md (the day of the build while the version has no entry there).
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md changelog)
if(changelog MATCHES "\n## \\[${PROJECT_VERSION}\\] - ([0-9]+-[0-9]+-[0-9]+)")
  set(release_day "${CMAKE_MATCH_1}")
else()
  string(TIMESTAMP release_day "%Y-%m-%d" UTC)
endif()
execute_process(COMMAND date -u -R -d "${release_day}" OUTPUT_VARIABLE release_date
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# Each package's own: its changelog.Debian and, as it is built here, not
# uploaded to Debian, the lintian override for a first entry that closes no
# bug asking for it.
foreach(package sectormap gdal-plugin-sectormap)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/${package}/changelog.Debian
"${package} (${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium

  * Package of sectormap ${PROJECT_VERSION}; what changed upstream is in
    changelog.gz.

 -- ${SECTORMAP_MAINTAINER}  ${release_date}
")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/${package}/lintian-overrides
"# Built by the project itself, not uploaded to Debian: there is no bug asking
# for the package for its first changelog entry to close.
${package}: initial-upload-closes-no-bugs [usr/share/doc/${package}/changelog.Debian.gz:1]
")
endforeach()
# The tool's documentation, laid out as Debian's.
string(CONFIGURE [[
if(SECTORMAP_DEBIAN_LAYOUT)
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(doc "${root}/@CMAKE_INSTALL_DOCDIR@")
  file(REMOVE "${doc}/LICENSE")
  file(COPY "@CMAKE_CURRENT_BINARY_DIR@/debian/copyright"
       "@CMAKE_CURRENT_BINARY_DIR@/debian/sectormap/changelog.Debian" DESTINATION "${doc}")
  file(RENAME "${doc}/CHANGELOG.md" "${doc}/changelog")
  file(MAKE_DIRECTORY "${root}/@CMAKE_INSTALL_DATADIR@/lintian/overrides")
  file(COPY_FILE "@CMAKE_CURRENT_BINARY_DIR@/debian/sectormap/lintian-overrides"
       "${root}/@CMAKE_INSTALL_DATADIR@/lintian/overrides/sectormap")
  execute_process(COMMAND gzip -9n "${doc}/changelog" "${doc}/changelog.Debian"
                          "${root}/@CMAKE_INSTALL_MANDIR@/man1/sectormap.1" COMMAND_ERROR_IS_FATAL ANY)
endif()
]] debian_layout @ONLY)
install(CODE "${debian_layout}" COMPONENT tool)
# The driver's package: the same copyright and upstream changelog, its own
# Debian changelog, nothing else beside the plugin.
if(SECTORMAP_GDAL_PLUGIN)
  string(CONFIGURE [[
if(SECTORMAP_DEBIAN_LAYOUT)
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(doc "${root}/@CMAKE_INSTALL_DATADIR@/doc/gdal-plugin-sectormap")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY "@CMAKE_CURRENT_BINARY_DIR@/debian/copyright"
       "@CMAKE_CURRENT_BINARY_DIR@/debian/gdal-plugin-sectormap/changelog.Debian" DESTINATION "${doc}")
  file(COPY_FILE "@CMAKE_CURRENT_SOURCE_DIR@/CHANGELOG.md" "${doc}/changelog")
  file(MAKE_DIRECTORY "${root}/@CMAKE_INSTALL_DATADIR@/lintian/overrides")
  file(COPY_FILE "@CMAKE_CURRENT_BINARY_DIR@/debian/gdal-plugin-sectormap/lintian-overrides"
       "${root}/@CMAKE_INSTALL_DATADIR@/lintian/overrides/gdal-plugin-sectormap")
  execute_process(COMMAND gzip -9n "${doc}/changelog" "${doc}/changelog.Debian" COMMAND_ERROR_IS_FATAL ANY)
endif()
]] gdal_debian_layout @ONLY)
  install(CODE "${gdal_debian_layout}" COMPONENT gdal)
endif()
include(CPack)
