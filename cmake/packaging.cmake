# What `cmake --install` puts where (GNU layout under the prefix); the Debian package
# (debian/rules) installs the same with the prefix /usr.
include(GNUInstallDirs)

install(TARGETS dishward RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages go out compressed, without a name or time stamp in the gzip header (-n), so that
# two builds of one source give the same package.
set(DISHWARD_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/dishward)
set(DISHWARD_GZIPPED)
foreach(source man/dishward.1 man/dward.cfg.5)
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

# The systemd units into the system unit directory (lib/systemd/system under the prefix, as
# /usr/local/lib/systemd/system from a /usr/local install; the package names its own), installed
# but not enabled; the stations' user and directory for systemd-sysusers and systemd-tmpfiles. The two
# service units share one sandbox (contrib/systemd/sandbox.conf). Their ExecStart, and the
# cron line's command, name the binary where this install puts it: they are written at install
# time, when the prefix is known.
set(DISHWARD_SYSTEMD_UNITDIR lib/systemd/system CACHE STRING
  "Where the systemd units go (relative: under the prefix)")
file(READ contrib/systemd/sandbox.conf DISHWARD_SANDBOX)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS contrib/systemd/sandbox.conf
  contrib/systemd/dishward.service.in contrib/systemd/dishward@.service.in
  examples/station/prog/DWARD.CFG.notes)
foreach(unit dishward.service dishward@.service)
  file(READ contrib/systemd/${unit}.in text)
  string(FIND "${text}" "\n@DISHWARD_SANDBOX@\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "contrib/systemd/${unit}.in: no @DISHWARD_SANDBOX@ line")
  endif()
  string(REPLACE "@DISHWARD_SANDBOX@\n" "${DISHWARD_SANDBOX}" text "${text}")
  file(WRITE ${CMAKE_BINARY_DIR}/pkg/${unit}.in "${text}")
endforeach()
configure_file(contrib/cron/dishward.in ${CMAKE_BINARY_DIR}/pkg/cron.in COPYONLY)
install(CODE "
  set(DISHWARD_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  foreach(name dishward.service dishward@.service cron)
    configure_file(${CMAKE_BINARY_DIR}/pkg/\${name}.in
      ${CMAKE_BINARY_DIR}/pkg/installed/\${name} @ONLY)
  endforeach()
  file(RENAME ${CMAKE_BINARY_DIR}/pkg/installed/cron ${CMAKE_BINARY_DIR}/pkg/installed/dishward)")
install(FILES ${CMAKE_BINARY_DIR}/pkg/installed/dishward.service
  ${CMAKE_BINARY_DIR}/pkg/installed/dishward@.service
  contrib/systemd/dishward.timer contrib/systemd/dishward@.timer
  contrib/systemd/dishward.path contrib/systemd/dishward@.path
  DESTINATION ${DISHWARD_SYSTEMD_UNITDIR})
# Bash completion, where bash-completion loads it on demand.
install(FILES contrib/bash-completion/dishward
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES contrib/sysusers.d/dishward.conf DESTINATION lib/sysusers.d)
install(FILES contrib/tmpfiles.d/dishward.conf DESTINATION lib/tmpfiles.d)

# Examples for the sysop: the cron line, the logrotate snippet, the tmpfiles.d rule that prunes
# the day pass files, the alert rules with their tests and the Grafana dashboard. The sample
# station laid out for /var/lib/dishward (its DWARD.CFG plain and with notes; its .ZIP files are
# real archives) is data the program's directory is made from, under share/dishward: images
# that drop the documentation keep it.
set(DISHWARD_EXAMPLES ${DISHWARD_DOCDIR}/examples)
set(DISHWARD_SAMPLE ${CMAKE_INSTALL_DATADIR}/dishward/station)
install(FILES ${CMAKE_BINARY_DIR}/pkg/installed/dishward DESTINATION ${DISHWARD_EXAMPLES}/cron)
install(FILES contrib/logrotate/dishward DESTINATION ${DISHWARD_EXAMPLES}/logrotate)
install(FILES contrib/tmpfiles.d/dishward-reports.conf DESTINATION ${DISHWARD_EXAMPLES}/tmpfiles.d)
install(DIRECTORY contrib/prometheus contrib/grafana DESTINATION ${DISHWARD_EXAMPLES})
set(STATION /var/lib/dishward)
configure_file(examples/station/prog/DWARD.CFG.in ${CMAKE_BINARY_DIR}/pkg/station/DWARD.CFG
  @ONLY)
file(READ ${CMAKE_BINARY_DIR}/pkg/station/DWARD.CFG DISHWARD_SAMPLE_CFG)
file(READ examples/station/prog/DWARD.CFG.notes DISHWARD_SAMPLE_NOTES)
string(CONFIGURE "${DISHWARD_SAMPLE_CFG}${DISHWARD_SAMPLE_NOTES}" DISHWARD_SAMPLE_NOTES @ONLY)
file(WRITE ${CMAKE_BINARY_DIR}/pkg/station/DWARD.CFG.commented "${DISHWARD_SAMPLE_NOTES}")
install(FILES ${CMAKE_BINARY_DIR}/pkg/station/DWARD.CFG
  ${CMAKE_BINARY_DIR}/pkg/station/DWARD.CFG.commented examples/station/prog/DWARD.EXC
  DESTINATION ${DISHWARD_SAMPLE})
install(DIRECTORY examples/station/incoming examples/station/lists DESTINATION ${DISHWARD_SAMPLE})
# The guide to the program and to running it unattended.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/pkg/README.md.gz
  COMMAND gzip -n9 -c ${CMAKE_SOURCE_DIR}/README.md > ${CMAKE_BINARY_DIR}/pkg/README.md.gz
  DEPENDS README.md VERBATIM)
add_custom_target(dishward_readme ALL DEPENDS ${CMAKE_BINARY_DIR}/pkg/README.md.gz)
install(FILES ${CMAKE_BINARY_DIR}/pkg/README.md.gz DESTINATION ${DISHWARD_DOCDIR})
