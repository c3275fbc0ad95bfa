# Checks what the Debian packages hold and say of themselves, unpacks them
# into ROOT, checks that the debug file is the unpacked game's, and shows the
# unpacked manual page with man, which must not complain.
# Usage: cmake -DDPKG_DEB=... [-DREADELF=...] -DPACKAGES=<dir with the .deb files>
#              -DROOT=<scratch dir> -P package_contents.cmake

include(${CMAKE_CURRENT_LIST_DIR}/script_checks.cmake)

file(REMOVE_RECURSE ${ROOT})
file(GLOB game_deb ${PACKAGES}/doppelzahl_*.deb)
file(GLOB dev_deb ${PACKAGES}/libdoppelzahl-dev_*.deb)
file(GLOB dbg_deb ${PACKAGES}/doppelzahl-dbg_*.deb)
if(NOT game_deb OR NOT dev_deb OR NOT dbg_deb)
    message(FATAL_ERROR "No doppelzahl_*.deb, libdoppelzahl-dev_*.deb or doppelzahl-dbg_*.deb "
                        "in ${PACKAGES}")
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
    usr/share/doc/doppelzahl/README.md.gz
    usr/share/doc/doppelzahl/changelog.gz
    usr/share/doc/doppelzahl/changelog.Debian.gz
    usr/share/doc/doppelzahl/copyright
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
    usr/share/doc/libdoppelzahl-dev/copyright)
expect_field(${dev_deb} Section "^libdevel$")
expect_field(${dev_deb} Multi-Arch "^same$")
expect_field(${dev_deb} Depends "^libc6-dev")
expect_field(${dev_deb} Source "^doppelzahl$")

# The debug package: one file, named by a build-id, and the Debian files.
files_of(${dbg_deb} dbg_files)
list(FILTER dbg_files INCLUDE REGEX "^usr/lib/debug/")
list(LENGTH dbg_files count)
if(NOT count EQUAL 1 OR NOT dbg_files MATCHES "^usr/lib/debug/\\.build-id/[0-9a-f][0-9a-f]/[0-9a-f]+\\.debug$")
    message(FATAL_ERROR "${dbg_deb} should hold one debug file named by a build-id: ${dbg_files}")
endif()
expect_files(${dbg_deb}
    ${dbg_files}
    usr/share/doc/doppelzahl-dbg/changelog.Debian.gz
    usr/share/doc/doppelzahl-dbg/copyright)
expect_field(${dbg_deb} Section "^debug$")
expect_field(${dbg_deb} Depends "^doppelzahl \\(= ")

dpkg_deb(ignored -x ${game_deb} ${ROOT})
dpkg_deb(ignored -x ${dev_deb} ${ROOT})
dpkg_deb(ignored -x ${dbg_deb} ${ROOT})

# A debugger finds the debug file by the game's build-id.
if(READELF)
    execute_process(COMMAND ${READELF} -n ${ROOT}/usr/games/doppelzahl OUTPUT_VARIABLE notes
                    COMMAND_ERROR_IS_FATAL ANY)
    if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
        message(FATAL_ERROR "The packaged game has no build-id")
    endif()
    if(NOT dbg_files STREQUAL "usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
        message(FATAL_ERROR "The game's build-id is ${CMAKE_MATCH_1}${CMAKE_MATCH_2}; "
                            "the debug file is ${dbg_files}")
    endif()
endif()

# The game's README speaks to whoever installed the package: how to start
# the installed game (root by its path) and where the manual page is; no
# command that builds or installs the sources, and no link to a file or a
# section that only the sources hold (it links to web pages alone).
find_program(GZIP gzip)
if(GZIP)
    set(readme_file ${ROOT}/usr/share/doc/doppelzahl/README.md.gz)
    execute_process(COMMAND ${GZIP} -d -c ${readme_file} OUTPUT_VARIABLE readme
                    COMMAND_ERROR_IS_FATAL ANY)
    foreach(says "doppelzahl Petra" "/usr/games/doppelzahl" "man 6 doppelzahl"
                 "highscores.txt" "Welche Zahl kommt doppelt vor")
        string(FIND "${readme}" "${says}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${readme_file} does not say '${says}'")
        endif()
    endforeach()
    foreach(source_only "cmake " "apt install" "build-package" "Working on the game")
        string(FIND "${readme}" "${source_only}" at)
        if(NOT at EQUAL -1)
            message(FATAL_ERROR "${readme_file} says '${source_only}', which is for the sources")
        endif()
    endforeach()
    string(REGEX MATCHALL "\\]\\([^)]*\\)" links "${readme}")
    list(FILTER links EXCLUDE REGEX "^\\]\\(https?://")
    if(links)
        message(FATAL_ERROR "${readme_file} links to what the package does not hold: ${links}")
    endif()
else()
    message(STATUS "gzip not found: the packaged README is not read")
endif()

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
