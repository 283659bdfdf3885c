# Lays out the installed files the way Debian expects them (manual page gzipped, the licence as
# the copyright file, a changelog in the documentation directory, the bash completion where
# bash-completion loads it) and sets up `cpack -G DEB` to build mcidwex_VERSION_ARCH.deb from a
# release build.

set(MCIDWEX_PACKAGE_MAINTAINER "The mcidwex authors <maintainers@users.noreply.c-seed-3ee5d05e.example>"
    CACHE STRING "Maintainer field of the Debian package: a name and a mail address that reaches a person")

# Debian ships manual pages and changelogs gzipped at the highest level, without a time stamp
# in the header, so that the same sources give the same package bytes.
function(mcidwex_gzip_file source target)
  add_custom_command(OUTPUT ${target}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${source} ${target}
    DEPENDS ${source}
    VERBATIM)
endfunction()

set(MCIDWEX_MANUAL_PAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/mcidwex.1.gz)
mcidwex_gzip_file(${CMAKE_CURRENT_SOURCE_DIR}/doc/mcidwex.1 ${MCIDWEX_MANUAL_PAGE_GZ})

configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
set(MCIDWEX_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
mcidwex_gzip_file(${CMAKE_CURRENT_BINARY_DIR}/changelog ${MCIDWEX_CHANGELOG_GZ})

# The bash completion, made from the option table --help is made from, so the two cannot
# disagree; written under a temporary name first, so a failed run leaves no file that looks done.
set(MCIDWEX_BASH_COMPLETION ${CMAKE_CURRENT_BINARY_DIR}/mcidwex.bash-completion)
add_custom_command(OUTPUT ${MCIDWEX_BASH_COMPLETION}
  COMMAND sh -c "\"$1\" > \"$2.new\" && mv \"$2.new\" \"$2\"" sh
          $<TARGET_FILE:mcidwex_bash_completion> ${MCIDWEX_BASH_COMPLETION}
  DEPENDS mcidwex_bash_completion
  VERBATIM)

add_custom_target(mcidwex_installed_docs ALL
  DEPENDS ${MCIDWEX_MANUAL_PAGE_GZ} ${MCIDWEX_CHANGELOG_GZ} ${MCIDWEX_BASH_COMPLETION})

install(FILES ${MCIDWEX_MANUAL_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${MCIDWEX_BASH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME mcidwex)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(FILES ${MCIDWEX_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mcidwex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The mcidwex authors")
set(CPACK_PACKAGE_CONTACT "${MCIDWEX_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert BBS screen files from @x MCI codes to %AB codes")
# The long description is wrapped here: CPack copies its lines as they are, and Debian wants
# them no longer than 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "mcidwex rewrites the screens and menus (ANSI or text files) of the Zalverin\n"
    "bulletin-board software from the older MCI code form, an at sign and one\n"
    "character, to the newer form, a percent sign and two characters. Everything\n"
    "else in a file, colour escapes, line ends and box-drawing bytes, is copied\n"
    "unchanged, and a SAUCE record at its end is kept as it is. It converts one\n"
    "file in place keeping a backup, or an input into an output, as the original\n"
    "DOS program was called, and it has a Linux command line that converts a\n"
    "whole board in place safely, reports what would change, or filters standard\n"
    "input to standard output.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MCIDWEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
