# Manual pages, documentation, and the Debian package (cpack -G DEB, or `make package`).
# The executables' own install rules live beside them (dosshell/, driver/, fbcat/).

# Manual pages go in compressed, as Debian ships them; -n keeps the archive free of a time stamp.
find_program(STOWIT_GZIP gzip REQUIRED)
set(stowit_manpages stowit dosshell fbcat)
set(stowit_manfiles)
foreach(page IN LISTS stowit_manpages)
  set(source ${PROJECT_SOURCE_DIR}/man/${page}.1)
  set(copy ${CMAKE_BINARY_DIR}/man/${page}.1)
  set(packed ${copy}.gz)
  add_custom_command(
    OUTPUT ${packed}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${STOWIT_GZIP} -9 -n -f ${copy}
    DEPENDS ${source}
    COMMENT "Compressing manual page ${page}(1)"
    VERBATIM)
  list(APPEND stowit_manfiles ${packed})
endforeach()
add_custom_target(manpages ALL DEPENDS ${stowit_manfiles})
install(FILES ${stowit_manfiles} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)

# The licence as Debian wants it beside the documentation: a machine-readable copyright file
# (DEP-5) that carries LICENSE's permission text, indented, an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE stowit_license)
string(FIND "${stowit_license}" "Permission is hereby granted" stowit_permission)
string(SUBSTRING "${stowit_license}" ${stowit_permission} -1 stowit_license)
string(STRIP "${stowit_license}" stowit_license)
string(REPLACE "\n\n" "\n.\n" stowit_license "${stowit_license}")
string(REPLACE "\n" "\n " STOWIT_LICENSE_TEXT " ${stowit_license}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package's changelog, compressed as Debian ships it (no name or time stamp in the archive).
set(stowit_changelog ${CMAKE_BINARY_DIR}/doc/changelog.Debian)
add_custom_command(
  OUTPUT ${stowit_changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${stowit_changelog}
  COMMAND ${STOWIT_GZIP} -9 -n -f ${stowit_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  COMMENT "Compressing the package's changelog"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${stowit_changelog}.gz)
install(FILES ${stowit_changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# What lintian is told to let pass, each with its reason written beside it.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME stowit)

# Examples: the crontab line, the settings of one intake folder for stowit@.service, the Samba
# share, the lines that have binkd start a run on every file it receives.
install(FILES ${PROJECT_SOURCE_DIR}/examples/crontab ${PROJECT_SOURCE_DIR}/examples/board.conf
              ${PROJECT_SOURCE_DIR}/examples/smb.conf ${PROJECT_SOURCE_DIR}/examples/binkd.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The systemd units, where systemd looks for a package's own (below the prefix: /usr/lib for the
# package, /usr/local/lib for make install). The package installs them disabled.
set(stowit_units stowit.service stowit.timer stowit.path stowit@.service stowit@.timer
                 stowit@.path)
list(TRANSFORM stowit_units PREPEND ${PROJECT_SOURCE_DIR}/systemd/ OUTPUT_VARIABLE stowit_unitfiles)
install(FILES ${stowit_unitfiles} DESTINATION lib/systemd/system)

# The Debian packages that hold the libraries the executables link, for a machine without
# dpkg-shlibdeps. libzip's, zlib's and libdeflate's runtime packages are looked up from the
# libraries the build links.
function(stowit_owning_package library result)
  set(${result} "" PARENT_SCOPE)
  find_program(dpkg_query dpkg)
  if(NOT dpkg_query OR NOT library)
    return()
  endif()
  get_filename_component(real ${library} REALPATH)
  execute_process(COMMAND ${dpkg_query} -S ${real}
                  OUTPUT_VARIABLE owner ERROR_QUIET RESULT_VARIABLE status)
  if(status EQUAL 0 AND owner MATCHES "^([^:,]+)")
    set(${result} ${CMAKE_MATCH_1} PARENT_SCOPE)
  endif()
endfunction()

find_library(stowit_libzip_path NAMES zip HINTS ${LIBZIP_LIBRARY_DIRS})
stowit_owning_package("${stowit_libzip_path}" stowit_libzip_package)
if(NOT stowit_libzip_package)
  set(stowit_libzip_package libzip4)
endif()
stowit_owning_package("${ZLIB_LIBRARY_RELEASE}" stowit_zlib_package)
if(NOT stowit_zlib_package)
  set(stowit_zlib_package zlib1g)
endif()
find_library(stowit_libdeflate_path NAMES deflate HINTS ${LIBDEFLATE_LIBRARY_DIRS})
stowit_owning_package("${stowit_libdeflate_path}" stowit_libdeflate_package)
if(NOT stowit_libdeflate_package)
  set(stowit_libdeflate_package libdeflate0)
endif()

# The outside archivers that the built-in interpreter starts.
set(stowit_archivers "arj, nomarch, lhasa")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stowit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "stowit developers <stowit@users.noreply.github.com>")
# The package's own revision of the version: the changelog's first entry names the two together.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog stowit_changelog_head LIMIT_COUNT 1)
if(NOT stowit_changelog_head MATCHES "^stowit \\(${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog does not begin with stowit (${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "brings newly arrived files into a DOS bulletin board's file base")
# CPack puts the summary first and indents these lines as the control file wants.
set(CPACK_PACKAGE_DESCRIPTION
  "stowit is an unattended batch run for a DOS BBS whose files live on Linux.
It takes the files listed in FILES.BBS and those delivered with TK*.TIC
tickets, repacks LZH, ARC, ARJ and text files into ZIP, stamps the board's
ZIP comment, moves each file into the upload folder and appends its record
to FILEBASE.DAT and its index file, under byte-range locks.

Also included: dosshell, the stand-in for the DOS command interpreter, and
fbcat, which lists a file base and checks it.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES TRUE)
# The executables lose what dh_strip takes out beside the symbols: the compiler's notes.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/stripnotes.cmake)
# The maintainer scripts: the units stay disabled, are stopped on removal and go on purge, as
# deb-systemd-helper does it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
                                       ${PROJECT_SOURCE_DIR}/cmake/debian/prerm
                                       ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# dpkg-shlibdeps gives the shared-library dependencies with their versions; without it the
# libraries are named plainly.
find_program(STOWIT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(STOWIT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${stowit_archivers}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6, libstdc++6, libgcc-s1, ${stowit_libzip_package}, ${stowit_zlib_package}, ${stowit_libdeflate_package}, ${stowit_archivers}")
endif()

include(CPack)
