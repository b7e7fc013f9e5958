# Packages: `cpack -G DEB` and `cpack -G TGZ` in the build directory, after
# the install rules. The tarball holds the tree `cmake --install` makes; the
# Debian package keeps the documentation as Debian does: the licence as
# doc/sectormap/copyright, the changelog and the manual page compressed.
set(CPACK_PACKAGE_VENDOR "The sectormap developers")
set(CPACK_PACKAGE_CONTACT "The sectormap developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "edit the ground heights and water of sector terrain maps")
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
# libc, libstdc++ and every other library the tool links, as dpkg-shlibdeps
# finds them in the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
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
string(CONFIGURE [[
if(SECTORMAP_DEBIAN_LAYOUT)
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(RENAME "${root}/@CMAKE_INSTALL_DOCDIR@/LICENSE" "${root}/@CMAKE_INSTALL_DOCDIR@/copyright")
  file(RENAME "${root}/@CMAKE_INSTALL_DOCDIR@/CHANGELOG.md" "${root}/@CMAKE_INSTALL_DOCDIR@/changelog")
  execute_process(COMMAND gzip -9n "${root}/@CMAKE_INSTALL_DOCDIR@/changelog"
                          "${root}/@CMAKE_INSTALL_MANDIR@/man1/sectormap.1" COMMAND_ERROR_IS_FATAL ANY)
endif()
]] debian_layout @ONLY)
install(CODE "${debian_layout}")
include(CPack)
