# Tests of the packages: the package preset's build is made in a scratch
# directory of this build, twice, and cpack makes the packages of each; they
# must be the same bytes, hold what they should, play a round, serve the
# consumer and pass lintian. Only where dpkg-deb is there to read a .deb.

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

# The files of each package, its fields, and the manual page as man shows it;
# then a round with the game unpacked from it.
set(unpacked_root ${package_test_dir}/root)
add_project_test(package_contents LABELS package
    PROPERTIES FIXTURES_REQUIRED packaged FIXTURES_SETUP unpacked
    COMMAND ${CMAKE_COMMAND} -DDPKG_DEB=${DPKG_DEB} -DPACKAGES=${packages} -DROOT=${unpacked_root}
            -P ${PROJECT_SOURCE_DIR}/tests/package_contents.cmake)
add_project_test(package_round LABELS package PROPERTIES FIXTURES_REQUIRED unpacked
    COMMAND ${CMAKE_COMMAND} -DGAMES_DIR=${unpacked_root}/usr/games
            -DPROGRAM=${DOPPELZAHL_PROGRAM} -DWORK_DIR=${package_test_dir}/round
            -P ${PROJECT_SOURCE_DIR}/tests/install_game.cmake)
# The library as the package installs it, for GCC and clang users alike.
add_consumer_tests(package_consumer ${unpacked_root}/usr unpacked package)

find_program(LINTIAN lintian)
if(LINTIAN)
    # Errors and warnings fail; what lintian says besides is shown.
    add_project_test(package_lintian LABELS package PROPERTIES FIXTURES_REQUIRED packaged
        COMMAND ${CMAKE_COMMAND} -DLINTIAN=${LINTIAN} -DPACKAGES=${packages}
                -P ${PROJECT_SOURCE_DIR}/tests/package_lintian.cmake)
else()
    message(STATUS "lintian not found: packages not checked by it")
endif()
