# What a COBOL team installs (native build): `cmake --install` lays out
#   bin/                   vetaid-cobol
#   share/man/man1/        vetaid-cobol.1.gz, made from --help by help2man
#   share/doc/vetaid-cobol README.md, the report's and the rules' pages
#   share/vetaid/          vetaid-cobol-VERSION.vsix, the VS Code extension
# and `cpack -G DEB` makes the same tree, under /usr, a Debian package.
# With VETAID_STATIC the program is linked statically: a 32-bit program
# that needs no i386 libraries, so the package is amd64 and installs on a
# plain amd64 Debian with `dpkg -i`, without adding an architecture.
option(VETAID_STATIC "Link vetaid-cobol statically (the Debian package's program)" OFF)
if(VETAID_STATIC)
  target_link_options(vetaid-cobol PRIVATE -static)
endif()

install(TARGETS vetaid-cobol RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/report.md ${CMAKE_SOURCE_DIR}/docs/rules.md
        DESTINATION share/doc/vetaid-cobol)

# The VS Code extension, when the build made it (editors/vscode).
if(TARGET vetaid-vscode)
  install(FILES ${CMAKE_BINARY_DIR}/vetaid-cobol-${PROJECT_VERSION}.vsix DESTINATION share/vetaid)
endif()

# The manual page is the program's --help, so the two cannot disagree.
find_program(VETAID_HELP2MAN help2man)
if(VETAID_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(_man ${CMAKE_BINARY_DIR}/man/vetaid-cobol.1)
  add_custom_command(
    OUTPUT ${_man}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${VETAID_HELP2MAN} --no-info --no-discard-stderr --section 1
            --name "the PERFORM-range report and linter for COBOL programs"
            --output ${_man} $<TARGET_FILE:vetaid-cobol>
    COMMAND gzip -9nf ${_man}
    DEPENDS vetaid-cobol
    COMMENT "Manual page of vetaid-cobol from its --help"
    VERBATIM)
  add_custom_target(vetaid_cobol_man ALL DEPENDS ${_man}.gz)
  install(FILES ${_man}.gz DESTINATION share/man/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vetaid-cobol)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vetaid developers <vetaid@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PERFORM-range report and linter for COBOL programs")
set(CPACK_PACKAGE_DESCRIPTION
    "vetaid-cobol reads COBOL programs and reports their PERFORM ranges, what each can reach, and\n"
    "findings such as GO TOs that leave a range, recursive PERFORMs and unreachable paragraphs, as\n"
    "text, gcc-style lines, JSON, SARIF or an HTML page; it also serves the Language Server Protocol.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# A static i386 program runs on any amd64 kernel (IA-32 emulation): the
# package is amd64 and depends on nothing.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS graphviz)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
