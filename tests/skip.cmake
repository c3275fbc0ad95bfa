# How a test script run with cmake -P that cannot run here ends: with one
# line that says why, which the test's SKIP_REGULAR_EXPRESSION counts as
# skipped (a script cannot choose its exit status). As tests/skip.h does for
# C++ and tests/skip.py for Python, the line also goes to the standard output
# of the CTest (or cmake --workflow) that started the script, beside the
# test's result, where that output is a terminal, a pipe or a file opened
# for appending: CTest keeps a skipped test's own output in its log alone.
#
#   include(skip.cmake) ... skip_test("<test>: skipped: <reason>") return()
# or, for a test that cannot even be registered as itself:
#   cmake "-DSKIP_LINE=<test>: skipped: <reason>" -P skip.cmake

function(skip_test line)
    message("${line}")
    # The parent's process ID: the field after the name, which may itself
    # hold blanks and parentheses, in /proc/self/stat.
    file(READ /proc/self/stat stat)
    if(NOT stat MATCHES "^.*\\) [A-Za-z] ([0-9]+) ")
        return()
    endif()
    set(parent /proc/${CMAKE_MATCH_1})
    if(NOT EXISTS ${parent}/comm OR NOT EXISTS ${parent}/fdinfo/1)
        return()
    endif()
    file(STRINGS ${parent}/comm name LIMIT_COUNT 1)
    if(NOT name MATCHES "^(ctest|cmake)$") # cmake --workflow runs the tests itself
        return()
    endif()
    # A regular file written without O_APPEND (octal 02000, the fourth digit
    # of the flags from the right) would have the line overwritten.
    file(STRINGS ${parent}/fdinfo/1 flags REGEX "^flags:")
    string(REGEX MATCH "[0-7]+$" flags "${flags}")
    string(REGEX MATCH "([0-7])[0-7][0-7][0-7]$" ignored "${flags}")
    set(appending OFF)
    if(CMAKE_MATCH_1 MATCHES "^[2367]$")
        set(appending ON)
    endif()
    execute_process(COMMAND sh -c "[ ! -f \"$1\" ] || [ \"$2\" = ON ] || exit 0
                                   printf '%s\\n' \"$3\" >>\"$1\""
                            sh ${parent}/fd/1 ${appending} "${line}"
                    RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET)
endfunction()

if(DEFINED SKIP_LINE)
    skip_test("${SKIP_LINE}")
endif()
