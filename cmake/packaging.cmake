# What `cmake --install` puts where (GNU layout under the prefix), and the Debian package that
# `cpack -G DEB` builds from the same rules.
include(GNUInstallDirs)

# The packager's name and address: the package's Maintainer, its changelog trailer and the
# copyright file's contact.
set(DISHWARD_MAINTAINER "Dishward Maintainers <maintainers@dishward.org>" CACHE STRING
  "Maintainer of the Debian package: Name <address>")

install(TARGETS dishward RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages and the changelog go out compressed, without a name or time stamp in the gzip
# header (-n), so that two builds of one source give the same package.
set(DISHWARD_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/dishward)
configure_file(contrib/debian/changelog ${CMAKE_BINARY_DIR}/pkg/changelog @ONLY)
configure_file(contrib/debian/copyright ${CMAKE_BINARY_DIR}/pkg/copyright @ONLY)
set(DISHWARD_GZIPPED)
foreach(source man/dishward.1 man/dward.cfg.5 ${CMAKE_BINARY_DIR}/pkg/changelog)
  get_filename_component(name ${source} NAME)
  cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/pkg/${name}.gz
    COMMAND gzip -n9 -c ${source} > ${CMAKE_BINARY_DIR}/pkg/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND DISHWARD_GZIPPED ${CMAKE_BINARY_DIR}/pkg/${name}.gz)
endforeach()
add_custom_target(dishward_docs ALL DEPENDS ${DISHWARD_GZIPPED})
install(FILES ${CMAKE_BINARY_DIR}/pkg/dishward.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/pkg/dward.cfg.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${CMAKE_BINARY_DIR}/pkg/changelog.gz ${CMAKE_BINARY_DIR}/pkg/copyright
  DESTINATION ${DISHWARD_DOCDIR})
install(FILES contrib/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME dishward)

# The systemd units and the cron line, for the sysop to copy and fit to the station.
install(DIRECTORY contrib/ DESTINATION ${DISHWARD_DOCDIR}/examples PATTERN debian EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dishward)
set(CPACK_PACKAGE_VERSION 1.01)
set(CPACK_PACKAGE_VENDOR "The Dishward developers")
set(CPACK_PACKAGE_CONTACT "${DISHWARD_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DISHWARD_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sorts a broadcast feed's received files for a BBS")
set(CPACK_PACKAGE_DESCRIPTION "Dishward runs after every reception pass of a one-way broadcast
file feed. It catalogues every file of the incoming directory (name, size,
DOS date and time, CRC-32), deletes what an earlier pass already handled,
sets aside or deletes excluded files, moves every new file into the
directory its name prefix selects, reports the files the feed announced
but never delivered, and writes a run log, pass reports and statistics.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends computed from the binary by dpkg-shlibdeps (dpkg-dev); without it, none are written.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
