# Installs the build tree BUILD_DIR into the scratch prefix PREFIX (removed
# first, as are the other tests' scratch directories beside it) and checks
# that every installed file is where it belongs.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -DGAMESDIR=... -DLIBDIR=...
#              -DMANDIR=... -DDOCDIR=... -DINCLUDEDIR=... -DLICENSE=ON|OFF
#              -P install_scratch.cmake

file(GLOB scratch "${PREFIX}*")
if(scratch)
    file(REMOVE_RECURSE ${scratch})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/script_checks.cmake)

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

set(expected
    ${GAMESDIR}/doppelzahl
    ${MANDIR}/man6/doppelzahl.6.gz
    ${DOCDIR}/README.md.gz
    ${DOCDIR}/changelog.gz
    ${LIBDIR}/pkgconfig/doppelzahl.pc
    ${LIBDIR}/libdoppelzahl.a
    ${INCLUDEDIR}/bintree.h
    ${INCLUDEDIR}/stack.h
    ${INCLUDEDIR}/numbers.h
    ${LIBDIR}/cmake/doppelzahl/doppelzahlConfig.cmake
    ${LIBDIR}/cmake/doppelzahl/doppelzahlConfigVersion.cmake
    ${LIBDIR}/cmake/doppelzahl/doppelzahlTargets.cmake)
# The licence, unless the build leaves it to a distribution's copyright file.
if(LICENSE)
    list(APPEND expected ${DOCDIR}/LICENSE)
endif()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
# The exported targets come with one file per configuration beside them.
list(FILTER installed EXCLUDE REGEX "/doppelzahlTargets-[a-z]*\\.cmake$")
expect_same_items("Installed files" "${installed}" "${expected}")
