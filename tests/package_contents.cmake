# Checks what the Debian packages hold and say of themselves, unpacks both
# into ROOT, and shows the unpacked manual page with man, which must not
# complain.
# Usage: cmake -DDPKG_DEB=... -DPACKAGES=<dir with the .deb files> -DROOT=<scratch dir>
#              -P package_contents.cmake

include(${CMAKE_CURRENT_LIST_DIR}/script_checks.cmake)

file(REMOVE_RECURSE ${ROOT})
file(GLOB game_deb ${PACKAGES}/doppelzahl_*.deb)
file(GLOB dev_deb ${PACKAGES}/libdoppelzahl-dev_*.deb)
if(NOT game_deb OR NOT dev_deb)
    message(FATAL_ERROR "No doppelzahl_*.deb or libdoppelzahl-dev_*.deb in ${PACKAGES}")
endif()

function(dpkg_deb out)
    execute_process(COMMAND ${DPKG_DEB} ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-deb ${ARGN} failed:\n${error}")
    endif()
    set(${out} "${output}" PARENT_SCOPE)
endfunction()

# The regular files a package holds, one path per list item, without the
# leading "./"; directories are left out.
function(files_of deb out)
    dpkg_deb(listing -c ${deb})
    string(REPLACE "\n" ";" listing "${listing}")
    set(files "")
    foreach(line ${listing})
        if(line MATCHES "^-.* \\./(.*)$")
            list(APPEND files ${CMAKE_MATCH_1})
        endif()
    endforeach()
    list(SORT files)
    set(${out} "${files}" PARENT_SCOPE)
endfunction()

function(expect_files deb)
    files_of(${deb} files)
    expect_same_items("${deb} holds" "${files}" "${ARGN}")
endfunction()

function(expect_field deb field pattern)
    dpkg_deb(value -f ${deb} ${field})
    if(NOT value MATCHES "${pattern}")
        message(FATAL_ERROR "${deb}: ${field} is '${value}', expected to match '${pattern}'")
    endif()
endfunction()

expect_files(${game_deb}
    usr/games/doppelzahl
    usr/share/doc/doppelzahl/README.md
    usr/share/doc/doppelzahl/changelog.Debian.gz
    usr/share/doc/doppelzahl/copyright
    usr/share/lintian/overrides/doppelzahl
    usr/share/man/man6/doppelzahl.6.gz)
expect_field(${game_deb} Section "^games$")
expect_field(${game_deb} Depends "libc6")
expect_field(${game_deb} Source "^doppelzahl$")

# The library directory is the platform's (lib/<multiarch triplet> on Debian).
files_of(${dev_deb} dev_files)
list(FILTER dev_files INCLUDE REGEX "/libdoppelzahl\\.a$")
get_filename_component(libdir "${dev_files}" DIRECTORY)
expect_files(${dev_deb}
    usr/include/doppelzahl/bintree.h
    usr/include/doppelzahl/stack.h
    usr/include/doppelzahl/numbers.h
    ${libdir}/libdoppelzahl.a
    ${libdir}/pkgconfig/doppelzahl.pc
    ${libdir}/cmake/doppelzahl/doppelzahlConfig.cmake
    ${libdir}/cmake/doppelzahl/doppelzahlConfigVersion.cmake
    ${libdir}/cmake/doppelzahl/doppelzahlTargets.cmake
    ${libdir}/cmake/doppelzahl/doppelzahlTargets-release.cmake
    usr/share/doc/libdoppelzahl-dev/changelog.Debian.gz
    usr/share/doc/libdoppelzahl-dev/copyright
    usr/share/lintian/overrides/libdoppelzahl-dev)
expect_field(${dev_deb} Section "^libdevel$")
expect_field(${dev_deb} Source "^doppelzahl$")

dpkg_deb(ignored -x ${game_deb} ${ROOT})
dpkg_deb(ignored -x ${dev_deb} ${ROOT})

find_program(MAN man)
if(MAN)
    set(ENV{MANWIDTH} 80)
    execute_process(COMMAND ${MAN} -l ${ROOT}/usr/share/man/man6/doppelzahl.6.gz
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
    if(NOT result EQUAL 0 OR NOT error STREQUAL "")
        message(FATAL_ERROR "man -l (status ${result}):\n${error}")
    endif()
else()
    message(STATUS "man not found: the unpacked manual page is not shown")
endif()
message(STATUS "Unpacked into ${ROOT}")
