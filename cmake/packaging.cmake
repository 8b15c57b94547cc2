# What `cmake --install` puts where (GNU layout under the prefix), and the Debian package that
# `cpack -G DEB` builds from the same rules.
include(GNUInstallDirs)

install(TARGETS dishward RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/dishward.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/dward.cfg.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
# The systemd units and the cron line, for the sysop to copy and fit to the station.
install(DIRECTORY contrib/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/dishward/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dishward)
set(CPACK_PACKAGE_VERSION 1.01)
set(CPACK_PACKAGE_VENDOR "Dishward developers")
set(CPACK_PACKAGE_CONTACT "Dishward developers <dishward@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sorts a broadcast feed's received files for a BBS")
set(CPACK_PACKAGE_DESCRIPTION "Dishward runs after every reception pass of a one-way broadcast file feed.
It catalogues every file of the incoming directory (name, size, DOS date and time,
CRC-32), deletes what an earlier pass already handled, sets aside or deletes excluded
files, moves every new file into the directory its name prefix selects, reports the
files the feed announced but never delivered, and writes a run log, pass reports and
statistics.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends computed from the binary by dpkg-shlibdeps (dpkg-dev); without it, none are written.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
