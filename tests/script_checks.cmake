# What the test scripts run with cmake -P share: include() it beside them.

# Runs the command in ARGN; stops the script with what it printed when it
# fails, and shows that otherwise.
function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${output}")
    endif()
    message(STATUS "${what}: ${output}")
endfunction()

# Appends name to the caller's list named by list_var unless the files
# first and second hold the same bytes, which it shows.
function(compare_bytes name first second list_var)
    file(SHA256 ${first} first_sum)
    file(SHA256 ${second} second_sum)
    if(first_sum STREQUAL second_sum)
        message(STATUS "${name}: the same bytes (${first_sum})")
    else()
        set(${list_var} ${${list_var}} ${name} PARENT_SCOPE)
    endif()
endfunction()

# Stops the script unless the list actual holds the same items as the list
# expected, in any order; what names the list in the message.
function(expect_same_items what actual expected)
    list(SORT actual)
    list(SORT expected)
    if(NOT actual STREQUAL expected)
        string(REPLACE ";" "\n  " actual "${actual}")
        string(REPLACE ";" "\n  " expected "${expected}")
        message(FATAL_ERROR "${what}:\n  ${actual}\nexpected:\n  ${expected}")
    endif()
endfunction()

# The builds these scripts make of their own take make's jobserver where the
# make that runs the tests hands it on (a rule marked as recursive). CMake's
# own test rule is not: under `make -jN test` MAKEFLAGS names a jobserver
# whose pipe this process never got, and every nested make would warn and
# fall back to one job. There the jobserver is taken out of MAKEFLAGS, and a
# nested make runs the N jobs of make's -jN on a jobserver of its own (CTest
# runs the tests one at a time under `make test`).
# What /proc says descriptor fd of this process is ("pipe:[<inode>]" for a
# pipe), or "none" where it is not open.
function(descriptor fd out)
    set(link none)
    if(IS_SYMLINK /proc/self/fd/${fd})
        file(READ_SYMLINK /proc/self/fd/${fd} link)
    endif()
    set(${out} "${link}" PARENT_SCOPE)
endfunction()
if("$ENV{MAKEFLAGS}" MATCHES "--jobserver-(auth|fds)=([0-9]+),([0-9]+)")
    descriptor(${CMAKE_MATCH_2} jobserver_read)
    descriptor(${CMAKE_MATCH_3} jobserver_write)
    if(NOT jobserver_read MATCHES "^pipe:" OR NOT jobserver_read STREQUAL jobserver_write)
        string(REGEX REPLACE " *--jobserver-(auth|fds)=[0-9]+,[0-9]+" "" makeflags
                             "$ENV{MAKEFLAGS}")
        set(ENV{MAKEFLAGS} "${makeflags}")
    endif()
endif()
