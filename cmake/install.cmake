# What a compiler writer downloads (Windows build): `cmake --install` lays out
#   bin/              vetaid.dll, zevlib.dll, vetaid-cobol.exe, vetaid-replay.exe
#   include/          vetaid.h
#   lib/              vetaid.lib, the import library of vetaid.dll, made from
#                     exports/vetaid.def (cdecl names, as the DLL exports them)
#   share/doc/vetaid/ README.md
# and `cpack` (or the `package` target) zips the same tree as
# vetaid-VERSION-win32.zip.
find_program(VETAID_DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)
set(_vetaid_implib ${CMAKE_BINARY_DIR}/lib/vetaid.lib)
add_custom_command(
  OUTPUT ${_vetaid_implib}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${VETAID_DLLTOOL} --input-def ${CMAKE_SOURCE_DIR}/exports/vetaid.def --dllname vetaid.dll
          --output-lib ${_vetaid_implib}
  DEPENDS ${CMAKE_SOURCE_DIR}/exports/vetaid.def
  COMMENT "Import library of vetaid.dll from exports/vetaid.def"
  VERBATIM)
add_custom_target(vetaid_import_library ALL DEPENDS ${_vetaid_implib})

install(FILES $<TARGET_FILE:vetaid> $<TARGET_FILE:zevlib> DESTINATION bin)
install(PROGRAMS $<TARGET_FILE:vetaid-cobol> $<TARGET_FILE:vetaid-replay> DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/exports/vetaid.h DESTINATION include)
install(FILES ${_vetaid_implib} DESTINATION lib)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/vetaid)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vetaid)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME vetaid-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PERFORM-range analysis and bridges for a COBOL compiler")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
