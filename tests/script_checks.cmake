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
