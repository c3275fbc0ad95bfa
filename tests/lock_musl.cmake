# The lock's platform code against musl's C library headers: lock.cpp is
# compiled (syntax only, warnings as errors) with musl's headers in place of
# glibc's, so that a name only glibc has (such as its internal spelling of
# the timer's thread field) fails here. No C++ library is built for musl
# on Debian, so the C++ headers are the compiler's own libstdc++ ones, which
# are configured for glibc: two definitions stand in for what they ask of
# glibc alone (__GLIBC_PREREQ, __locale_t). The kernel's headers (linux/,
# asm/) come from the system, as musl ships none.
#
#   cmake -DCXX=g++ -DSOURCE_DIR=... -DWORK_DIR=... -P lock_musl.cmake
#
# Prints "lock_musl: skipped" and why (which the test counts as skipped)
# where musl's headers are not installed (Debian: musl-dev, with musl-tools).

include(${CMAKE_CURRENT_LIST_DIR}/script_checks.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/skip.cmake)

execute_process(COMMAND ${CXX} -dumpmachine OUTPUT_VARIABLE machine
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "-linux-gnu$" "" arch "${machine}")
find_path(musl_headers NAMES signal.h NO_DEFAULT_PATH
          PATHS /usr/include/${arch}-linux-musl /usr/lib/musl/include /usr/local/musl/include)
if(NOT musl_headers)
    skip_test("lock_musl: skipped: musl's headers are not installed (musl-dev)")
    return()
endif()

# The compiler's C++ header folders, in its order: those of its search list
# that hold libstdc++ (with "c++" in the path).
execute_process(COMMAND ${CXX} -xc++ -E -v /dev/null OUTPUT_QUIET ERROR_VARIABLE searched)
string(REGEX MATCH "search starts here:\n(.*)End of search list" searched "${searched}")
string(REGEX MATCHALL " /[^\n]*c\\+\\+[^\n]*" cxx_dirs "${CMAKE_MATCH_1}")
set(includes)
foreach(dir IN LISTS cxx_dirs)
    string(STRIP "${dir}" dir)
    list(APPEND includes -isystem ${dir})
endforeach()
execute_process(COMMAND ${CXX} -print-file-name=include OUTPUT_VARIABLE builtin
                OUTPUT_STRIP_TRAILING_WHITESPACE)

# Only the kernel's own headers of the system folder, none of glibc's.
set(kernel ${WORK_DIR}/kernel)
file(REMOVE_RECURSE ${kernel})
file(MAKE_DIRECTORY ${kernel})
file(CREATE_LINK /usr/include/linux ${kernel}/linux SYMBOLIC)
file(CREATE_LINK /usr/include/asm-generic ${kernel}/asm-generic SYMBOLIC)
foreach(asm /usr/include/${machine}/asm /usr/include/asm)
    if(EXISTS ${asm} AND NOT EXISTS ${kernel}/asm)
        file(CREATE_LINK ${asm} ${kernel}/asm SYMBOLIC)
    endif()
endforeach()

set(compile ${CXX} -std=c++17 -D_GNU_SOURCE "-D__GLIBC_PREREQ(major, minor)=0"
            -D__locale_t=locale_t -nostdinc ${includes} -isystem ${musl_headers}
            -isystem ${builtin} -isystem ${kernel} -I${SOURCE_DIR} -Wall -Wextra -Werror)
# The headers in use are musl's: glibc's would define __GLIBC__.
execute_process(COMMAND ${compile} -dM -E ${SOURCE_DIR}/highscore/lock.cpp
                OUTPUT_VARIABLE macros RESULT_VARIABLE result ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR macros MATCHES "#define __GLIBC__ ")
    message(FATAL_ERROR "lock.cpp is not compiled against musl's headers alone:\n${output}")
endif()
run("lock.cpp against musl's headers" ${compile} -fsyntax-only ${SOURCE_DIR}/highscore/lock.cpp)
