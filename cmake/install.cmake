# What `cmake --install` puts where, and the packages cpack makes of it.
#
# Two components:
#   game         the program (installed as doppelzahl), its manual page,
#                the README and the copyright file
#   development  the modules (tree, stack, walk, series) as the static library
#                libdoppelzahl.a, their headers under include/doppelzahl, the
#                CMake package doppelzahl with the target doppelzahl::puzzle,
#                and the copyright file again, for the package of its own
# The Timer and Highscore components are the game's own and are not installed.

set(DOPPELZAHL_VERSION 0.1.0)
# The name the game is installed under. "game" alone, as the build calls it,
# would clash with any other game in /usr/games.
set(DOPPELZAHL_PROGRAM doppelzahl)

# README and copyright go to /usr/share/doc/doppelzahl, named for the package
# rather than for the CMake project.
set(CMAKE_INSTALL_DOCDIR "share/doc/${DOPPELZAHL_PROGRAM}"
    CACHE PATH "Documentation root (DATAROOTDIR/doc/${DOPPELZAHL_PROGRAM})")
include(GNUInstallDirs)

# GNUInstallDirs knows no games directory. The file system hierarchy of Linux
# has one beside bin in /usr and /usr/local; other prefixes (a home directory,
# /opt/...) and other systems keep programs in bin only.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
    set(gamesdir_default games)
else()
    set(gamesdir_default ${CMAKE_INSTALL_BINDIR})
endif()
# A choice of the user's stays; the default follows a changed prefix.
if(NOT DEFINED CMAKE_INSTALL_GAMESDIR OR CMAKE_INSTALL_GAMESDIR STREQUAL DOPPELZAHL_GAMESDIR_DEFAULT)
    set(CMAKE_INSTALL_GAMESDIR ${gamesdir_default}
        CACHE PATH "Games (games under /usr and /usr/local on Linux, else BINDIR)" FORCE)
endif()
set(DOPPELZAHL_GAMESDIR_DEFAULT ${gamesdir_default} CACHE INTERNAL "")

# --- The game --------------------------------------------------------------

install(PROGRAMS $<TARGET_FILE:game> DESTINATION ${CMAKE_INSTALL_GAMESDIR}
        RENAME ${DOPPELZAHL_PROGRAM} COMPONENT game)
# install(PROGRAMS) has no strip rule of its own; this one makes
# `cmake --install --strip` and cpack (CPACK_STRIP_FILES) strip the game as
# they would a target installed by install(TARGETS).
if(CMAKE_STRIP)
    install(CODE "set(doppelzahl_program [[${CMAKE_INSTALL_GAMESDIR}/${DOPPELZAHL_PROGRAM}]])
                  set(doppelzahl_strip [[${CMAKE_STRIP}]])" COMPONENT game)
    install(CODE [[
        if(CMAKE_INSTALL_DO_STRIP)
            if(NOT IS_ABSOLUTE "${doppelzahl_program}")
                set(doppelzahl_program "${CMAKE_INSTALL_PREFIX}/${doppelzahl_program}")
            endif()
            execute_process(COMMAND "${doppelzahl_strip}" "$ENV{DESTDIR}${doppelzahl_program}"
                            COMMAND_ERROR_IS_FATAL ANY)
        endif()]] COMPONENT game)
endif()

# The manual page carries the version; it is installed compressed, as man
# pages are on Debian. gzip -n leaves the time out of the file, so the same
# sources give the same package; without gzip, CMake compresses it itself.
configure_file(${PROJECT_SOURCE_DIR}/doc/doppelzahl.6.in ${PROJECT_BINARY_DIR}/doppelzahl.6 @ONLY)
find_program(GZIP gzip)
if(GZIP)
    execute_process(COMMAND ${GZIP} -9 -n -c INPUT_FILE ${PROJECT_BINARY_DIR}/doppelzahl.6
                    OUTPUT_FILE ${PROJECT_BINARY_DIR}/doppelzahl.6.gz COMMAND_ERROR_IS_FATAL ANY)
else()
    file(ARCHIVE_CREATE OUTPUT ${PROJECT_BINARY_DIR}/doppelzahl.6.gz
         PATHS ${PROJECT_BINARY_DIR}/doppelzahl.6 FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
endif()
install(FILES ${PROJECT_BINARY_DIR}/doppelzahl.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6
        COMPONENT game)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/doc/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT game)

# --- The library -----------------------------------------------------------

# Installed, the headers sit in a directory of their own: "stack.h" and
# "numbers.h" are too common to go straight into /usr/include. Consumers
# include them by the same names as the game does.
set(DOPPELZAHL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/doppelzahl)
set_target_properties(puzzle PROPERTIES OUTPUT_NAME doppelzahl EXPORT_NAME puzzle)
set_property(TARGET puzzle PROPERTY INTERFACE_INCLUDE_DIRECTORIES
             $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${DOPPELZAHL_INCLUDEDIR}>)
if(SANITIZE)
    # A library compiled with the sanitizers needs their run-time libraries in
    # every program that links it.
    target_link_options(puzzle INTERFACE -fsanitize=address,undefined)
endif()

install(TARGETS puzzle EXPORT doppelzahlTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# Every Debian package carries its own copyright file.
set(DOPPELZAHL_DEV_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/lib${DOPPELZAHL_PROGRAM}-dev)
install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright DESTINATION ${DOPPELZAHL_DEV_DOCDIR}
        COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/bintree.h ${PROJECT_SOURCE_DIR}/stack.h
              ${PROJECT_SOURCE_DIR}/numbers.h
        DESTINATION ${DOPPELZAHL_INCLUDEDIR} COMPONENT development)

set(DOPPELZAHL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/doppelzahl)
install(EXPORT doppelzahlTargets NAMESPACE doppelzahl:: DESTINATION ${DOPPELZAHL_CMAKEDIR}
        COMPONENT development)
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/doppelzahlConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/doppelzahlConfig.cmake
                              INSTALL_DESTINATION ${DOPPELZAHL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/doppelzahlConfigVersion.cmake
                                 VERSION ${DOPPELZAHL_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/doppelzahlConfig.cmake
              ${PROJECT_BINARY_DIR}/doppelzahlConfigVersion.cmake
        DESTINATION ${DOPPELZAHL_CMAKEDIR} COMPONENT development)

# --- Tests of the installed tree ---------------------------------------------

# The manual page must format without a single warning.
find_program(GROFF groff)
if(GROFF)
    add_test(NAME manpage COMMAND ${GROFF} -ww -z -man ${PROJECT_BINARY_DIR}/doppelzahl.6)
    set_tests_properties(manpage PROPERTIES FAIL_REGULAR_EXPRESSION ".")
else()
    message(STATUS "groff not found: manual page check skipped")
endif()

# One install into a scratch prefix, shared by the tests after it.
set(install_test_prefix ${PROJECT_BINARY_DIR}/install-test)
add_test(NAME install_scratch
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DPREFIX=${install_test_prefix}
                 -DGAMESDIR=${CMAKE_INSTALL_GAMESDIR} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                 -DMANDIR=${CMAKE_INSTALL_MANDIR} -DDOCDIR=${CMAKE_INSTALL_DOCDIR}
                 -DDEVDOCDIR=${DOPPELZAHL_DEV_DOCDIR}
                 -DINCLUDEDIR=${DOPPELZAHL_INCLUDEDIR}
                 -P ${PROJECT_SOURCE_DIR}/tests/install_scratch.cmake)
set_tests_properties(install_scratch PROPERTIES FIXTURES_SETUP installed)

# The installed game plays a round under its installed name.
add_test(NAME install_game
         COMMAND ${CMAKE_COMMAND} -DPROGRAM=${install_test_prefix}/${CMAKE_INSTALL_GAMESDIR}/${DOPPELZAHL_PROGRAM}
                 -DWORK_DIR=${PROJECT_BINARY_DIR}/install-test-round
                 -P ${PROJECT_SOURCE_DIR}/tests/install_game.cmake)
set_tests_properties(install_game PROPERTIES FIXTURES_REQUIRED installed)

# A project of its own finds the library with find_package and uses it. It
# is built with this build's compiler and configuration, so that a sanitizer
# build links as it should.
add_test(NAME install_consumer
         COMMAND ${CMAKE_CTEST_COMMAND}
                 --build-and-test ${PROJECT_SOURCE_DIR}/tests/consumer
                                  ${PROJECT_BINARY_DIR}/install-test-consumer
                 --build-generator ${CMAKE_GENERATOR}
                 --build-options -DCMAKE_PREFIX_PATH=${install_test_prefix}
                                 -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
                                 -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
                 --test-command consumer)
set_tests_properties(install_consumer PROPERTIES FIXTURES_REQUIRED installed)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
