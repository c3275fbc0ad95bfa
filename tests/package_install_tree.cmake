# Installs a package build into DESTDIR=WORK_DIR as a distribution's
# packaging does (prefix /usr, cmake --install), and checks that it gets the
# upstream tree: the players' README, the changelog and the licence, and none
# of the files that only a Debian package carries (its copyright file,
# changelog.Debian.gz), which would clash with those the
# distribution's tools make.
# Usage: cmake -DBUILD_DIR=<build configured for /usr> -DWORK_DIR=...
#              -P package_install_tree.cmake

include(${CMAKE_CURRENT_LIST_DIR}/script_checks.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(ENV{DESTDIR} ${WORK_DIR})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR})

file(GLOB_RECURSE installed RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
# The library directory is the platform's (lib/<multiarch triplet> on Debian).
set(archive ${installed})
list(FILTER archive INCLUDE REGEX "/libdoppelzahl\\.a$")
get_filename_component(libdir "${archive}" DIRECTORY)
set(cmakedir ${libdir}/cmake/doppelzahl)
set(expected
    usr/games/doppelzahl
    usr/share/man/man6/doppelzahl.6.gz
    usr/share/doc/doppelzahl/README.md.gz
    usr/share/doc/doppelzahl/changelog.gz
    usr/share/doc/doppelzahl/LICENSE
    usr/include/doppelzahl/bintree.h
    usr/include/doppelzahl/stack.h
    usr/include/doppelzahl/numbers.h
    ${libdir}/libdoppelzahl.a
    ${libdir}/pkgconfig/doppelzahl.pc
    ${cmakedir}/doppelzahlConfig.cmake
    ${cmakedir}/doppelzahlConfigVersion.cmake
    ${cmakedir}/doppelzahlTargets.cmake
    ${cmakedir}/doppelzahlTargets-release.cmake)
expect_same_items("Installed under DESTDIR" "${installed}" "${expected}")
