# Packages made by cpack: a Debian package for each install component
# (doppelzahl, the game, in section games; libdoppelzahl-dev, the library)
# and one .tar.gz that holds both. Make them from a build configured for
# /usr, as the package preset does: cmake --workflow --preset package.
# The target package_source makes doppelzahl-<version>.tar.gz of the sources.

set(CPACK_PACKAGE_NAME ${DOPPELZAHL_PROGRAM})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The summary is the first line of each package's description: CPack would
# put CPACK_PACKAGE_DESCRIPTION_SUMMARY, if set, in front of every Debian
# package's description, the library's included.
set(DOPPELZAHL_SUMMARY "console game: find the number that occurs twice")
set(CPACK_PACKAGE_DESCRIPTION
    "Doppelte Zahl shows a line of random numbers, exactly one of which occurs
twice, and times how long the player takes to type that value. A right answer
scores points by length and time and enters a highscore list shared by every
player who starts the game in the same directory. One round per run; the
dialogue is in German.")
set(CPACK_PACKAGE_CONTACT
    "Seed 5cf52150 maintainers <maintainers@users.noreply.c-seed-5cf52150.example>")
set(CPACK_GENERATOR DEB TGZ)
# Programs are shipped without their symbol tables; the game's debug
# information goes to a package of its own (below).
set(CPACK_STRIP_FILES ON)

# The same sources make the same packages: every time stamp in them is the
# time of the last commit (SOURCE_DATE_EPOCH, which CPack and gzip honour),
# taken when the build is configured. A SOURCE_DATE_EPOCH in the environment
# of the configure step wins, as it does for every reproducible build. The
# source package carries that time in cmake/source_date_epoch, which counts
# before git: unpacked, perhaps inside some other checkout, its packages are
# the very bytes of those made from the commit it was made of.
set(DOPPELZAHL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
set(source_date_file ${PROJECT_SOURCE_DIR}/cmake/source_date_epoch)
if(DOPPELZAHL_SOURCE_DATE_EPOCH STREQUAL "" AND EXISTS ${source_date_file})
    file(STRINGS ${source_date_file} DOPPELZAHL_SOURCE_DATE_EPOCH LIMIT_COUNT 1
         REGEX "^[0-9]+$")
endif()
find_package(Git QUIET)
if(DOPPELZAHL_SOURCE_DATE_EPOCH STREQUAL "" AND Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE git_result
                    OUTPUT_VARIABLE DOPPELZAHL_SOURCE_DATE_EPOCH ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT git_result EQUAL 0)
        set(DOPPELZAHL_SOURCE_DATE_EPOCH "")
    endif()
endif()
# Without either, cpack says so when it makes the packages (not here, where a
# build that only plays would hear of it too).
# The source package holds the files git tracks and nothing else: no build
# directory, no package made before, no highscore list. Outside a git
# checkout it is the tree as it is, without build directories.
set(DOPPELZAHL_GIT_EXECUTABLE "${GIT_EXECUTABLE}")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${DOPPELZAHL_PROGRAM}-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "/highscores[.]txt")
# Run by cpack for each package it makes, with the values above.
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake.in
               ${PROJECT_BINARY_DIR}/cpack_project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_project.cmake)
# The Debian packages' own files, the modes in their archive headers, and
# root as the owner of every entry of a .tar.gz.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_files.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_member_modes.cmake
    ${CMAKE_CURRENT_LIST_DIR}/archive_owner.cmake)
set(CPACK_DOPPELZAHL_DEB_COMPONENTS game development debug)
set(CPACK_DOPPELZAHL_DEB_PACKAGES ${DOPPELZAHL_PROGRAM} lib${DOPPELZAHL_PROGRAM}-dev
    ${DOPPELZAHL_PROGRAM}-dbg)
set(CPACK_DOPPELZAHL_COPYRIGHT ${PROJECT_SOURCE_DIR}/doc/copyright)
set(CPACK_DOPPELZAHL_DEBIAN_CHANGELOG ${PROJECT_BINARY_DIR}/changelog.Debian.gz)

set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

set(CPACK_COMPONENTS_ALL game development debug)
set(CPACK_COMPONENT_GAME_DISPLAY_NAME "Doppelte Zahl")
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "Doppelte Zahl library")
set(CPACK_COMPONENT_DEBUG_DISPLAY_NAME "Doppelte Zahl debug information")

# Debian: one package per component, named and filed as Debian names them.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Upstream's own packages carry a Debian revision that no distribution's
# upload uses (0upstreamN sorts before a distribution's first, -1), so that a
# package of the same version from a distribution is never taken for this one.
set(CPACK_DEBIAN_PACKAGE_RELEASE 0upstream1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Both packages come from one source, which doc/changelog.Debian names.
set(CPACK_DEBIAN_PACKAGE_SOURCE ${DOPPELZAHL_PROGRAM})

set(CPACK_DEBIAN_GAME_PACKAGE_NAME ${DOPPELZAHL_PROGRAM})
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_DEBIAN_GAME_DESCRIPTION
    "${DOPPELZAHL_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
# The game's run-time libraries, with the versions it needs, as
# dpkg-shlibdeps (package dpkg-dev) finds them; without it, the libraries a
# C++ program built by GCC needs, unversioned.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_GAME_PACKAGE_SHLIBDEPS ON)
else()
    set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

# The game's debug information (cmake/install.cmake, component debug), for
# debuggers of the stripped game. CPack's own debug packages (.ddeb) list
# their files by the folder they were made in, so this is a package of ours.
set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME ${DOPPELZAHL_PROGRAM}-dbg)
set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS
    "${DOPPELZAHL_PROGRAM} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_DEBIAN_DEBUG_DESCRIPTION
    "debug symbols of the game Doppelte Zahl
The debug information of the game doppelzahl, in the file named by the
game's build-id under /usr/lib/debug/.build-id, where debuggers look for it.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME lib${DOPPELZAHL_PROGRAM}-dev)
# The package holds nothing that differs between the architectures but under
# lib/<triplet>, so the packages of several architectures install side by
# side (Multi-Arch: same). CPack 3.25 has no variable for that field: it is
# given on the line after the section's, the one CPack writes before it.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel\nMulti-Arch: same")
# The library calls the C library alone (its allocation, sorting, random and
# time functions); a consumer links it with the C library's development files.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libc6-dev | libc-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "modules of the game Doppelte Zahl, as a static library
The tree over copied values with its walk, the pointer stack and the puzzle
series of the game Doppelte Zahl, as the static library libdoppelzahl.a with
its headers and the CMake package doppelzahl (target doppelzahl::puzzle).")

include(CPack)
