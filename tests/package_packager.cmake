# A distribution's build of the sources: the flags of dpkg-buildflags (with
# every hardening feature), CPPFLAGS included, as CMake reads CXXFLAGS and
# LDFLAGS from the environment but not CPPFLAGS; build type None, so that
# they are the only ones; the licence left out of the install, as a
# distribution ships its own copyright file; the tests off, as a build under
# DEB_BUILD_OPTIONS=nocheck has them. The compile lines must hold the flags
# handed in and none of the Release build's own (-O3, -flto) and compile
# nothing of the tests, the DESTDIR install no LICENSE, and the game of its
# Debian package every hardening feature (control-flow protection aside, which Debian 12's
# start-up files rule out; and fortification with clang, which has none for
# the game's calls); its packages must pass lintian too.
# Usage: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCOMPILER=...
#              -DDPKG_BUILDFLAGS=... -DDPKG_DEB=... [-DHARDENING_CHECK=...]
#              [-DNOT_REQUIRED=<hardening-check options>] [-DLINTIAN=...]
#              [-DWARNINGS_AS_ERRORS=ON] -P package_packager.cmake

include(${CMAKE_CURRENT_LIST_DIR}/script_checks.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(ENV{DEB_BUILD_MAINT_OPTIONS} hardening=+all)
foreach(variable CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${DPKG_BUILDFLAGS} --get ${variable} OUTPUT_VARIABLE ${variable}
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(ENV{CXXFLAGS} "${CPPFLAGS} ${CXXFLAGS}")
set(ENV{LDFLAGS} "${LDFLAGS}")

set(build ${WORK_DIR}/build)
run("configure" ${CMAKE_COMMAND} --preset package -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_BUILD_TYPE=None -DDOPPELZAHL_INSTALL_LICENSE=OFF
    -DBUILD_TESTING=OFF
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=${WARNINGS_AS_ERRORS})
# Everything a plain build makes, as debhelper builds; with BUILD_TESTING
# off, as a build under DEB_BUILD_OPTIONS=nocheck configures it, nothing of
# the tests is compiled.
run("build" ${CMAKE_COMMAND} --build ${build})
file(READ ${build}/compile_commands.json commands)
file(GLOB_RECURSE test_objects ${build}/tests/*.o)
if(commands MATCHES "${SOURCE_DIR}/tests/" OR test_objects)
    message(FATAL_ERROR "With BUILD_TESTING off, the packager's build compiles tests:\n"
                        "${test_objects}\n${commands}")
endif()
if(commands MATCHES "-O3|-flto")
    message(FATAL_ERROR "The packager's build adds flags of its own:\n${commands}")
endif()
foreach(flag -O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
    if(NOT commands MATCHES "${flag}")
        message(FATAL_ERROR "The packager's build lost ${flag}:\n${commands}")
    endif()
endforeach()

set(destdir ${WORK_DIR}/destdir)
run("install with DESTDIR" ${CMAKE_COMMAND} -E env DESTDIR=${destdir}
    ${CMAKE_COMMAND} --install ${build})
file(GLOB_RECURSE licence ${destdir}/*LICENSE*)
if(licence)
    message(FATAL_ERROR "DOPPELZAHL_INSTALL_LICENSE=OFF still installs ${licence}")
endif()

run("cpack" ${CMAKE_CPACK_COMMAND} -G DEB --config ${build}/CPackConfig.cmake -B ${build})
file(GLOB game_deb ${build}/doppelzahl_*.deb)
run("unpack" ${DPKG_DEB} -x ${game_deb} ${WORK_DIR}/root)
if(HARDENING_CHECK)
    run("hardening-check" ${HARDENING_CHECK} ${NOT_REQUIRED} ${WORK_DIR}/root/usr/games/doppelzahl)
endif()
if(LINTIAN)
    run("lintian" ${CMAKE_COMMAND} -DLINTIAN=${LINTIAN} -DPACKAGES=${build}
        -DWORK_DIR=${WORK_DIR}/lintian -P ${CMAKE_CURRENT_LIST_DIR}/package_lintian.cmake)
endif()
