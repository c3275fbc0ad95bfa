# Builds and runs the consumer (tests/consumer) against an installed tree, as
# another project would use the library: once found with find_package, once
# with the flags pkg-config gives (when PKG_CONFIG names the program).
# Usage: cmake -DSOURCE_DIR=<tests/consumer> -DWORK_DIR=<scratch dir>
#              -DPREFIX=<installed tree>
#              -DCOMPILER=<C++ compiler> -DGENERATOR=... -DBUILD_TYPE=...
#              [-DFLAGS=<further compiler and linker flags>] [-DPKG_CONFIG=...]
#              [-DSYSROOT=<the folder that stands for / of an unpacked package>]
#              -P install_consumer.cmake

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/script_checks.cmake)

string(REPLACE ";" " " flags "${FLAGS}")
run("find_package: configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake
    -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_CXX_COMPILER=${COMPILER}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run("find_package: build" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run("find_package: run" ${WORK_DIR}/cmake/consumer)

if(NOT PKG_CONFIG)
    message(STATUS "pkg-config not found: consumer not built with its flags")
    return()
endif()
# Only the installed tree's file, whatever the machine has installed.
file(GLOB_RECURSE pc_file ${PREFIX}/doppelzahl.pc)
list(FILTER pc_file INCLUDE REGEX "/pkgconfig/doppelzahl\\.pc$")
if(NOT pc_file)
    message(FATAL_ERROR "No pkgconfig/doppelzahl.pc under ${PREFIX}")
endif()
# An absolute prefix, so that a sysroot can stand before it.
file(STRINGS ${pc_file} pc_prefix REGEX "^prefix=")
if(NOT pc_prefix MATCHES "^prefix=/")
    message(FATAL_ERROR "${pc_file} has no absolute prefix: ${pc_prefix}")
endif()
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
unset(ENV{PKG_CONFIG_PATH})
# The file names the prefix the package installs to; the unpacked tree
# stands in for it.
if(SYSROOT)
    set(ENV{PKG_CONFIG_SYSROOT_DIR} ${SYSROOT})
endif()
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs doppelzahl RESULT_VARIABLE result
                OUTPUT_VARIABLE pc_flags ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config --cflags --libs doppelzahl failed:\n${error}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run("pkg-config: build" ${COMPILER} -std=c++17 ${FLAGS} -Wall -Wextra -Wpedantic
    ${SOURCE_DIR}/consumer.cpp ${pc_flags} -o ${WORK_DIR}/consumer)
run("pkg-config: run" ${WORK_DIR}/consumer)
