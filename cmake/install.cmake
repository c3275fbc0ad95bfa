# What `cmake --install` puts where, and the packages cpack makes of it.
#
# Two components:
#   game         the program (installed as doppelzahl), its manual page, and
#                in the doc directory the players' README, the changes of
#                each version and the licence
#   development  the modules (tree, stack, walk, series) as the static library
#                libdoppelzahl.a, their headers under include/doppelzahl, the
#                CMake package doppelzahl with the target doppelzahl::puzzle
#                and doppelzahl.pc for pkg-config
# The Timer and Highscore components are the game's own and are not installed.
# What only a Debian package carries (its copyright file and its changelog) is
# added by cpack alone (cmake/debian_files.cmake), so that
# an install from the sources is what a distribution's own packaging expects.

# The name the game is installed under. "game" alone, as the build calls it,
# would clash with any other game in /usr/games.
set(DOPPELZAHL_PROGRAM doppelzahl)

# The documentation goes to share/doc/doppelzahl, named for the project.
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
if(NOT DEFINED DOPPELZAHL_INSTALL_GAMESDIR
   OR DOPPELZAHL_INSTALL_GAMESDIR STREQUAL DOPPELZAHL_GAMESDIR_DEFAULT)
    set(DOPPELZAHL_INSTALL_GAMESDIR ${gamesdir_default}
        CACHE PATH "Games (games under /usr and /usr/local on Linux, else BINDIR)" FORCE)
endif()
set(DOPPELZAHL_GAMESDIR_DEFAULT ${gamesdir_default} CACHE INTERNAL "")

# --- The game --------------------------------------------------------------

# The build calls the program game; installed, it takes its own name. That is
# why it is installed as a file and not with install(TARGETS), which cannot
# rename (OUTPUT_NAME would rename the program in the build tree too). A
# stripped install (--strip, and cpack) strips it here, and also of the
# compilers' .comment notes, which the strip of install(TARGETS) would keep
# and Debian's tools take out.
install(PROGRAMS $<TARGET_FILE:game> DESTINATION ${DOPPELZAHL_INSTALL_GAMESDIR}
        RENAME ${DOPPELZAHL_PROGRAM} COMPONENT game)
if(CMAKE_STRIP)
    install(CODE "set(doppelzahl_program [[${DOPPELZAHL_INSTALL_GAMESDIR}/${DOPPELZAHL_PROGRAM}]])
                  set(doppelzahl_strip [[${CMAKE_STRIP}]])" COMPONENT game)
    install(CODE [[
        if(CMAKE_INSTALL_DO_STRIP)
            if(NOT IS_ABSOLUTE "${doppelzahl_program}")
                set(doppelzahl_program "${CMAKE_INSTALL_PREFIX}/${doppelzahl_program}")
            endif()
            execute_process(COMMAND "${doppelzahl_strip}" -R .comment
                                    "$ENV{DESTDIR}${doppelzahl_program}"
                            COMMAND_ERROR_IS_FATAL ANY)
        endif()]] COMPONENT game)
endif()

# The game's debug information, in the file that its build-id names under
# lib/debug/.build-id, where debuggers look for the stripped program's. It is
# made only when asked for by name (--component debug), as cpack does for the
# Debian package doppelzahl-dbg.
find_program(DOPPELZAHL_READELF NAMES readelf ${CMAKE_CXX_COMPILER_TARGET}-readelf)
if(CMAKE_OBJCOPY AND DOPPELZAHL_READELF)
    install(CODE "set(doppelzahl_game [[$<TARGET_FILE:game>]])
                  set(doppelzahl_objcopy [[${CMAKE_OBJCOPY}]])
                  set(doppelzahl_readelf [[${DOPPELZAHL_READELF}]])
                  set(doppelzahl_debug [[${PROJECT_BINARY_DIR}/debug]])"
            COMPONENT debug EXCLUDE_FROM_ALL)
    install(CODE [[
        execute_process(COMMAND "${doppelzahl_readelf}" -n "${doppelzahl_game}"
                        OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
        if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
            message(FATAL_ERROR "${doppelzahl_game} has no build-id to name its debug file by")
        endif()
        set(name ${CMAKE_MATCH_2}.debug)
        file(REMOVE_RECURSE "${doppelzahl_debug}")
        file(MAKE_DIRECTORY "${doppelzahl_debug}")
        execute_process(COMMAND "${doppelzahl_objcopy}" --only-keep-debug -R .comment
                                "${doppelzahl_game}" "${doppelzahl_debug}/${name}"
                        COMMAND_ERROR_IS_FATAL ANY)
        file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/${CMAKE_MATCH_1}"
             TYPE FILE FILES "${doppelzahl_debug}/${name}")]] COMPONENT debug EXCLUDE_FROM_ALL)
endif()

# Every directory an install makes is rwxr-xr-x, whatever the umask of whoever
# installs or makes the packages: the packages hold the same bytes for all.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The manual page and the longer documents are installed compressed, as
# Debian keeps them. gzip -9 -n leaves name and time out of the file, so the
# same sources give the same package; without gzip, CMake compresses it itself.
find_program(GZIP gzip)
function(doppelzahl_compress input output)
    if(GZIP)
        execute_process(COMMAND ${GZIP} -9 -n -c INPUT_FILE ${input} OUTPUT_FILE ${output}
                        COMMAND_ERROR_IS_FATAL ANY)
    else()
        file(ARCHIVE_CREATE OUTPUT ${output} PATHS ${input} FORMAT raw COMPRESSION GZip
             COMPRESSION_LEVEL 9)
    endif()
endfunction()

# The newest entry of doc/changelog names the version and the day it was
# made; the manual page carries both (the changelog_version test checks that
# the entry is this version's).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md
             ${PROJECT_SOURCE_DIR}/doc/README.installed.md
             ${PROJECT_SOURCE_DIR}/doc/changelog ${PROJECT_SOURCE_DIR}/doc/changelog.Debian)
file(STRINGS ${PROJECT_SOURCE_DIR}/doc/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^doppelzahl [^ ]+ \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
    message(FATAL_ERROR "doc/changelog does not start with 'doppelzahl <version> (<date>)'")
endif()
set(DOPPELZAHL_RELEASE_DATE ${CMAKE_MATCH_1})
configure_file(${PROJECT_SOURCE_DIR}/doc/doppelzahl.6.in ${PROJECT_BINARY_DIR}/doppelzahl.6 @ONLY)
doppelzahl_compress(${PROJECT_BINARY_DIR}/doppelzahl.6 ${PROJECT_BINARY_DIR}/doppelzahl.6.gz)
install(FILES ${PROJECT_BINARY_DIR}/doppelzahl.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6
        COMPONENT game)

# A player gets a README of the installed game: how to start it and where
# the manual page is (doc/README.installed.md, in place of the README's
# opening, which tells how to build it), then the README's players' part from
# "A round" to the comment that ends it: a round, the messages, the points,
# the list. The rest is for whoever works on the sources, which an install
# does not hold.
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "\n## A round\n" players_start)
string(FIND "${readme}" "\n<!-- What follows is not installed" players_end)
if(players_start EQUAL -1 OR players_end LESS players_start)
    message(FATAL_ERROR "README.md has no '## A round' before a line "
                        "'<!-- What follows is not installed ...'")
endif()
math(EXPR players_start "${players_start} + 1")
math(EXPR players_length "${players_end} - ${players_start}")
string(SUBSTRING "${readme}" ${players_start} ${players_length} readme)
file(READ ${PROJECT_SOURCE_DIR}/doc/README.installed.md installed_readme)
file(WRITE ${PROJECT_BINARY_DIR}/README.md "${installed_readme}${readme}\n")
doppelzahl_compress(${PROJECT_BINARY_DIR}/README.md ${PROJECT_BINARY_DIR}/README.md.gz)
doppelzahl_compress(${PROJECT_SOURCE_DIR}/doc/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/README.md.gz ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT game)
# A distribution ships the licence in a file of its own (Debian's copyright)
# and would have to list the upstream one as not installed.
option(DOPPELZAHL_INSTALL_LICENSE "Install LICENSE into the documentation directory" ON)
if(DOPPELZAHL_INSTALL_LICENSE)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT game)
endif()
# The Debian packages' own files, which cpack adds (cmake/debian_files.cmake).
doppelzahl_compress(${PROJECT_SOURCE_DIR}/doc/changelog.Debian
                    ${PROJECT_BINARY_DIR}/changelog.Debian.gz)

# --- The library -----------------------------------------------------------

# Installed, the headers sit in a directory of their own: "stack.h" and
# "numbers.h" are too common to go straight into /usr/include. Consumers
# include them by the same names as the game does.
set(DOPPELZAHL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/doppelzahl)
set_target_properties(puzzle PROPERTIES OUTPUT_NAME doppelzahl EXPORT_NAME puzzle)
if(DOPPELZAHL_SANITIZE)
    # A library compiled with the sanitizers needs their run-time libraries in
    # every program that links it.
    target_link_options(puzzle INTERFACE -fsanitize=address,undefined)
endif()

install(TARGETS puzzle EXPORT doppelzahlTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${DOPPELZAHL_INCLUDEDIR})
# The installed archive holds machine code alone. GCC's link-time bytecode
# beside it would serve only the very GCC version that wrote it (any other
# stops with an error when a user links with -flto), and the names of its
# sections change with every build; Debian's own packaging tools strip it
# from static libraries the same way. A stripped install (--strip, and cpack)
# also leaves out the debug information and the compilers' .comment notes,
# as Debian ships static libraries; archive members then carry no time stamps.
if(CMAKE_OBJCOPY)
    set(objcopy_lto "")
    if(doppelzahl_fat_lto)
        set(objcopy_lto -R ".gnu.lto_*" -R ".gnu.debuglto_*")
    endif()
    install(CODE "set(doppelzahl_objcopy [[${CMAKE_OBJCOPY}]])
                  set(doppelzahl_objcopy_lto [[${objcopy_lto}]])
                  set(doppelzahl_archive [[${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:puzzle>]])"
            COMPONENT development)
    install(CODE [[
        if(NOT IS_ABSOLUTE "${doppelzahl_archive}")
            set(doppelzahl_archive "${CMAKE_INSTALL_PREFIX}/${doppelzahl_archive}")
        endif()
        set(doppelzahl_objcopy_args ${doppelzahl_objcopy_lto})
        if(CMAKE_INSTALL_DO_STRIP)
            list(APPEND doppelzahl_objcopy_args --strip-debug -R .comment)
        endif()
        if(doppelzahl_objcopy_args)
            execute_process(COMMAND "${doppelzahl_objcopy}" -D ${doppelzahl_objcopy_args}
                                    "$ENV{DESTDIR}${doppelzahl_archive}"
                            COMMAND_ERROR_IS_FATAL ANY)
        endif()]] COMPONENT development)
elseif(doppelzahl_fat_lto)
    message(FATAL_ERROR "objcopy not found: it takes the link-time bytecode out of "
                        "the installed library; configure with "
                        "-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF instead")
endif()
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
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/doppelzahlConfig.cmake
              ${PROJECT_BINARY_DIR}/doppelzahlConfigVersion.cmake
        DESTINATION ${DOPPELZAHL_CMAKEDIR} COMPONENT development)

# For pkg-config. The prefix is the absolute one the install goes to (that of
# cmake --install --prefix, where given), so that pkg-config can put
# PKG_CONFIG_SYSROOT_DIR before every path. Only the .tar.gz, which is
# unpacked under any prefix, gives the paths from the file's own place: cpack
# installs it into its own staging folder under _CPack_Packages, which is no
# prefix at all.
set(DOPPELZAHL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${DOPPELZAHL_PKGCONFIGDIR}")
    set(pc_up ${CMAKE_INSTALL_PREFIX})
else()
    file(RELATIVE_PATH pc_up /prefix/${DOPPELZAHL_PKGCONFIGDIR} /prefix)
    set(pc_up "\${pcfiledir}/${pc_up}")
endif()
set(pc_prefix "@pc_install_prefix@") # filled in by the install
cmake_path(ABSOLUTE_PATH DOPPELZAHL_INCLUDEDIR BASE_DIRECTORY "\${prefix}"
           OUTPUT_VARIABLE pc_includedir)
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_LIBDIR BASE_DIRECTORY "\${prefix}" OUTPUT_VARIABLE pc_libdir)
configure_file(${PROJECT_SOURCE_DIR}/cmake/doppelzahl.pc.in ${PROJECT_BINARY_DIR}/doppelzahl.pc.in
               @ONLY)
install(CODE "set(doppelzahl_pc_in [[${PROJECT_BINARY_DIR}/doppelzahl.pc.in]])
              set(doppelzahl_pc [[${PROJECT_BINARY_DIR}/pkgconfig/doppelzahl.pc]])
              set(doppelzahl_pc_dir [[${DOPPELZAHL_PKGCONFIGDIR}]])
              set(doppelzahl_pc_relative [[${pc_up}]])
              set(doppelzahl_staging [[${PROJECT_BINARY_DIR}/_CPack_Packages/]])"
        COMPONENT development)
install(CODE [[
    string(FIND "${CMAKE_INSTALL_PREFIX}/" "${doppelzahl_staging}" in_staging)
    if(in_staging EQUAL 0 AND "$ENV{DESTDIR}" STREQUAL "")
        set(pc_install_prefix "${doppelzahl_pc_relative}")
    else()
        set(pc_install_prefix "${CMAKE_INSTALL_PREFIX}")
    endif()
    configure_file("${doppelzahl_pc_in}" "${doppelzahl_pc}" @ONLY)
    if(NOT IS_ABSOLUTE "${doppelzahl_pc_dir}")
        set(doppelzahl_pc_dir "${CMAKE_INSTALL_PREFIX}/${doppelzahl_pc_dir}")
    endif()
    file(INSTALL DESTINATION "${doppelzahl_pc_dir}" TYPE FILE FILES "${doppelzahl_pc}")]]
        COMPONENT development)

# --- Tests of the installed tree ---------------------------------------------

# A project that takes this one in makes packages of its own.
if(PROJECT_IS_TOP_LEVEL)
    include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
endif()
if(NOT (PROJECT_IS_TOP_LEVEL AND BUILD_TESTING))
    return()
endif()

# The manual page must format without a single warning, in groff and in
# mandoc's stricter check.
find_program(GROFF groff)
if(GROFF)
    add_project_test(manpage LABELS docs PROPERTIES FAIL_REGULAR_EXPRESSION "."
                     COMMAND ${GROFF} -ww -z -man ${PROJECT_BINARY_DIR}/doppelzahl.6)
else()
    message(STATUS "groff not found: manual page check skipped")
endif()
find_program(MANDOC mandoc)
if(MANDOC)
    add_project_test(manpage_lint LABELS docs
                     COMMAND ${MANDOC} -Tlint -W warning ${PROJECT_BINARY_DIR}/doppelzahl.6)
else()
    message(STATUS "mandoc not found: manual page lint skipped")
endif()

# The changelogs' newest entries are this version's.
add_project_test(changelog_version LABELS docs
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
            -DREVISION=${CPACK_DEBIAN_PACKAGE_RELEASE}
            -P ${PROJECT_SOURCE_DIR}/tests/changelog_version.cmake)

# One install into a scratch prefix, shared by the tests after it.
set(install_test_prefix ${PROJECT_BINARY_DIR}/install-test)
add_project_test(install_scratch LABELS install PROPERTIES FIXTURES_SETUP installed
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DPREFIX=${install_test_prefix}
            -DGAMESDIR=${DOPPELZAHL_INSTALL_GAMESDIR} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
            -DMANDIR=${CMAKE_INSTALL_MANDIR} -DDOCDIR=${CMAKE_INSTALL_DOCDIR}
            -DINCLUDEDIR=${DOPPELZAHL_INCLUDEDIR} -DLICENSE=${DOPPELZAHL_INSTALL_LICENSE}
            -P ${PROJECT_SOURCE_DIR}/tests/install_scratch.cmake)

# The installed game plays a round under its installed name.
add_project_test(install_game LABELS install PROPERTIES FIXTURES_REQUIRED installed
    COMMAND ${CMAKE_COMMAND} -DGAMES_DIR=${install_test_prefix}/${DOPPELZAHL_INSTALL_GAMESDIR}
            -DPROGRAM=${DOPPELZAHL_PROGRAM} -DWORK_DIR=${PROJECT_BINARY_DIR}/install-test-round
            -P ${PROJECT_SOURCE_DIR}/tests/install_game.cmake)

# Projects of their own use the installed library, found with find_package
# and with pkg-config, built by this build's compiler and, where it is
# there, by the other of GCC and clang: the installed archive must not tie
# its users to the compiler that made it. A sanitizer build's library needs
# the sanitizers' run-time of its own compiler, so it is used by that alone.
# consumer_names and consumer_compilers are parallel lists.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(consumer_names gcc)
    set(other_name clang)
    set(other_program clang++)
else()
    string(TOLOWER ${CMAKE_CXX_COMPILER_ID} consumer_names)
    set(other_name gcc)
    set(other_program g++)
endif()
set(consumer_compilers ${CMAKE_CXX_COMPILER})
if(NOT DOPPELZAHL_SANITIZE AND consumer_names MATCHES "^(gcc|clang)$")
    find_program(DOPPELZAHL_OTHER_CXX ${other_program})
    if(DOPPELZAHL_OTHER_CXX)
        list(APPEND consumer_names ${other_name})
        list(APPEND consumer_compilers ${DOPPELZAHL_OTHER_CXX})
    else()
        message(STATUS "${other_program} not found: the installed library is used by "
                       "${CMAKE_CXX_COMPILER_ID} alone")
    endif()
endif()
find_program(PKG_CONFIG_EXECUTABLE pkg-config)
if(DOPPELZAHL_SANITIZE)
    set(consumer_flags -fsanitize=address,undefined)
endif()
# Adds the test <prefix>_<compiler> for each of those compilers: the
# consumer built against the tree installed under root, with the fixture
# <fixture> set up first; a further argument names the folder that stands
# for / (an unpacked package), which pkg-config puts before its paths.
function(add_consumer_tests prefix root fixture labels)
    foreach(compiler_name compiler IN ZIP_LISTS consumer_names consumer_compilers)
        set(name ${prefix}_${compiler_name})
        add_project_test(${name} LABELS ${labels} PROPERTIES FIXTURES_REQUIRED ${fixture}
            COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/tests/consumer
                    -DWORK_DIR=${PROJECT_BINARY_DIR}/${name} -DPREFIX=${root}
                    -DCOMPILER=${compiler} -DGENERATOR=${CMAKE_GENERATOR}
                    -DBUILD_TYPE=${CMAKE_BUILD_TYPE} "-DFLAGS=${consumer_flags}"
                    -DPKG_CONFIG=${PKG_CONFIG_EXECUTABLE} -DSYSROOT=${ARGN}
                    -P ${PROJECT_SOURCE_DIR}/tests/install_consumer.cmake)
    endforeach()
endfunction()
add_consumer_tests(install_consumer ${install_test_prefix} installed install)

if(DOPPELZAHL_PACKAGE_TESTS)
    include(${CMAKE_CURRENT_LIST_DIR}/package_tests.cmake)
endif()
