# Tests of the packages: the package preset's build is made in a scratch
# directory of this build, twice, under two umasks, and cpack makes the
# packages of each; they must be the same bytes, hold what they should and
# no build folder, play a round with a hardened game, serve the consumer and
# pass lintian, and the build must install the upstream tree a distribution
# packages. The source package, unpacked, must pass its own tests. Only where
# dpkg-deb is there to read a .deb. Each test works in a directory of its own.

find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
    message(STATUS "dpkg-deb not found: package tests skipped")
    return()
endif()

set(package_test_dir ${PROJECT_BINARY_DIR}/package-test)
# The package build uses this build's compiler and generator, so that every
# compiler CI tries also makes the packages.
add_project_test(package_build LABELS package TIMEOUT 600 PROPERTIES FIXTURES_SETUP packaged
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK_DIR=${package_test_dir}
            -DGENERATOR=${CMAKE_GENERATOR} -DCOMPILER=${CMAKE_CXX_COMPILER}
            -DWARNINGS_AS_ERRORS=${CMAKE_COMPILE_WARNING_AS_ERROR}
            -P ${PROJECT_SOURCE_DIR}/tests/package_build.cmake)

set(packages ${package_test_dir}/a)
# Both builds' packages are the same bytes.
add_project_test(package_reproducible LABELS package PROPERTIES FIXTURES_REQUIRED packaged
    COMMAND ${CMAKE_COMMAND} -DFIRST=${packages} -DSECOND=${package_test_dir}/b
            -P ${PROJECT_SOURCE_DIR}/tests/package_reproducible.cmake)

# And the same bytes whoever makes them: the packages and the source package
# made again by another user (setpriv; skipped, with one line, but as root).
add_project_test(package_owners LABELS package TIMEOUT 600
    PROPERTIES FIXTURES_REQUIRED packaged SKIP_REGULAR_EXPRESSION "package_owners: skipped"
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DWORK_DIR=${package_test_dir}/owners -DPACKAGES=${packages}
            -DGENERATOR=${CMAKE_GENERATOR} -DCOMPILER=${CMAKE_CXX_COMPILER}
            -DWARNINGS_AS_ERRORS=${CMAKE_COMPILE_WARNING_AS_ERROR}
            -P ${PROJECT_SOURCE_DIR}/tests/package_owners.cmake)

# The files of each package, its fields, and the manual page as man shows it;
# then a round with the game unpacked from it.
set(unpacked_root ${package_test_dir}/root)
find_program(DOPPELZAHL_READELF NAMES readelf)
add_project_test(package_contents LABELS package
    PROPERTIES FIXTURES_REQUIRED packaged FIXTURES_SETUP unpacked
    COMMAND ${CMAKE_COMMAND} -DDPKG_DEB=${DPKG_DEB} -DREADELF=${DOPPELZAHL_READELF}
            -DPACKAGES=${packages} -DROOT=${unpacked_root}
            -P ${PROJECT_SOURCE_DIR}/tests/package_contents.cmake)
add_project_test(package_round LABELS package PROPERTIES FIXTURES_REQUIRED unpacked
    COMMAND ${CMAKE_COMMAND} -DGAMES_DIR=${unpacked_root}/usr/games
            -DPROGRAM=${DOPPELZAHL_PROGRAM} -DWORK_DIR=${package_test_dir}/round
            -P ${PROJECT_SOURCE_DIR}/tests/install_game.cmake)
# The library as the package installs it, for GCC and clang users alike.
add_consumer_tests(package_consumer ${unpacked_root}/usr unpacked package ${unpacked_root})

# No shipped file holds the folders the packages were built in.
add_project_test(package_paths LABELS package PROPERTIES FIXTURES_REQUIRED packaged
    COMMAND ${CMAKE_COMMAND} -DDPKG_DEB=${DPKG_DEB} -DPACKAGES=${packages}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK_DIR=${package_test_dir}/paths
            -P ${PROJECT_SOURCE_DIR}/tests/package_paths.cmake)

# A distribution's install of the package build holds the upstream tree.
add_project_test(package_install_tree LABELS package PROPERTIES FIXTURES_REQUIRED packaged
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${packages} -DWORK_DIR=${package_test_dir}/destdir
            -P ${PROJECT_SOURCE_DIR}/tests/package_install_tree.cmake)

# Every hardening feature that hardening-check (package devscripts) knows, in
# the packaged game. Control-flow protection is left out: the game's own code
# is compiled with -fcf-protection, but the linker marks a program only when
# every object in it is marked, and the C library's start-up files of Debian
# 12 (Scrt1.o, crti.o) are not, so no program there has it.
# Built by clang, the game has no fortified call at all: clang fortifies the
# memory and string functions but none of the printf family, and the game's
# own calls of the former are of sizes it can prove safe.
find_program(HARDENING_CHECK hardening-check)
if(HARDENING_CHECK)
    set(not_required --nocfprotection)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        list(APPEND not_required --nofortify)
    endif()
    add_project_test(package_hardening LABELS package PROPERTIES FIXTURES_REQUIRED unpacked
        COMMAND ${HARDENING_CHECK} ${not_required} ${unpacked_root}/usr/games/doppelzahl)
else()
    message(STATUS "hardening-check not found: the packaged game's hardening is not checked")
endif()

find_program(LINTIAN lintian)
# A distribution's build with the flags of dpkg-buildflags (package
# dpkg-dev), from the configure to the packages (tests/package_packager.cmake).
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
    add_project_test(package_packager LABELS package TIMEOUT 600
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                -DWORK_DIR=${PROJECT_BINARY_DIR}/package-packager-test
                -DGENERATOR=${CMAKE_GENERATOR} -DCOMPILER=${CMAKE_CXX_COMPILER}
                -DWARNINGS_AS_ERRORS=${CMAKE_COMPILE_WARNING_AS_ERROR}
                -DDPKG_BUILDFLAGS=${DPKG_BUILDFLAGS} -DDPKG_DEB=${DPKG_DEB}
                -DHARDENING_CHECK=${HARDENING_CHECK} "-DNOT_REQUIRED=${not_required}"
                -DLINTIAN=${LINTIAN} -P ${PROJECT_SOURCE_DIR}/tests/package_packager.cmake)
else()
    message(STATUS "dpkg-buildflags not found: no packager's build")
endif()

# The source package, unpacked where no git history and no SOURCE_DATE_EPOCH
# help it, configures plainly, builds and passes a few of its tests, and two
# clones under different umasks make the same archive; made only from a git
# checkout, as the source package is.
find_package(Git QUIET)
if(Git_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    add_project_test(package_source LABELS package TIMEOUT 900
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                -DWORK_DIR=${PROJECT_BINARY_DIR}/package-source-test -DGENERATOR=${CMAKE_GENERATOR}
                -DCOMPILER=${CMAKE_CXX_COMPILER} -DGIT=${GIT_EXECUTABLE}
                -DWARNINGS_AS_ERRORS=${CMAKE_COMPILE_WARNING_AS_ERROR}
                -P ${PROJECT_SOURCE_DIR}/tests/package_source.cmake)
endif()

if(LINTIAN)
    # Every tag fails but those overridden, with their reasons.
    add_project_test(package_lintian LABELS package PROPERTIES FIXTURES_REQUIRED packaged
        COMMAND ${CMAKE_COMMAND} -DLINTIAN=${LINTIAN} -DPACKAGES=${packages}
                -DWORK_DIR=${package_test_dir}/lintian
                -P ${PROJECT_SOURCE_DIR}/tests/package_lintian.cmake)
else()
    message(STATUS "lintian not found: packages not checked by it")
endif()
