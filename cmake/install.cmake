# What `cmake --install` puts on a system, and the Debian package made of it:
# the six programs (never the demo and test programs), their manual pages,
# the bash completion of the three command-line tools and the README.
include(GNUInstallDirs)

set(KAV_INSTALLED_PROGRAMS kav2fx kav2ml qdr_out kav2csv mklist kavlist)
foreach(program ${KAV_INSTALLED_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The manual pages, gathered in one directory of the build (the tests lint
# them there): the two interactive exports share one source.
set(KAV_MAN_DIR ${CMAKE_BINARY_DIR}/man)
function(kav_export_page PROGRAM OTHER WHAT ABOUT SELECTION LINE OUTFILE)
  string(TOUPPER ${PROGRAM} PROGRAM_UPPER)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/export.1.in ${KAV_MAN_DIR}/${PROGRAM}.1 @ONLY)
endfunction()
kav_export_page(kav2fx kav2ml "names and fax numbers"
  [[Each line holds the name and the fax number;
records without a fax number are left out.]]
  [[Last, a record whose fax number begins with two blanks
(no fax number) is left out.]]
  [["SMITH JOHN","555 123-4567"]] FAX.TXT)
kav_export_page(kav2ml kav2fx "names and postal addresses"
  "Each line holds the name, street, city, state and zip code."
  [[Every record that passes these tests is written,
whether it has a fax number or not.]]
  [["SMITH JOHN","12 MAIN ST","SPRINGFIELD","IL","62701"]] MAIL.TXT)
foreach(page kav2csv mklist kavlist qdr_out)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1 ${KAV_MAN_DIR}/${page}.1 COPYONLY)
endforeach()

set(KAV_MANUAL_PAGES)
foreach(program ${KAV_INSTALLED_PROGRAMS})
  list(APPEND KAV_MANUAL_PAGES ${KAV_MAN_DIR}/${program}.1)
endforeach()
install(FILES ${KAV_MANUAL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion loads a command's completion from a file named after the
# command; one script serves all three tools.
foreach(command kav2csv mklist kavlist)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/completion/kavlist.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${command})
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavlist)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mailing-list exports to comma-delimited files and a printer redirector")
set(CPACK_PACKAGE_DESCRIPTION
    "kav2fx and kav2ml export a chosen part of a mailing list (DBASE.DAT) to a \
comma-delimited file for a mail merge, on an 80 x 25 terminal screen. \
kav2csv is the same export for scripts; kavlist checks a list, rebuilds \
its key files, dumps it whole into SQLite, PostgreSQL, CSV or JSON lines and \
creates new lists (also as mklist); qdr_out copies a print file to a printer \
port, a spooler command or a file.")
set(CPACK_PACKAGE_CONTACT "kavlist developers <kavlist@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The C and C++ libraries the programs link, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
# The spooler's client for qdr_out, and the clients that read kavlist's dumps.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-client, sqlite3, postgresql-client")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
