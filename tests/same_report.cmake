# Runs a check program built on the published Unity framework and the same
# program built on ours: both must pass, and their reports must be the same
# bytes.
# Usage: cmake -DPUBLISHED=<program> -DOURS=<program> -DWORK_DIR=<scratch dir>
#              -P same_report.cmake

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(build PUBLISHED OURS)
    execute_process(COMMAND ${${build}} RESULT_VARIABLE result
                    OUTPUT_FILE ${WORK_DIR}/${build}.report ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        file(READ ${WORK_DIR}/${build}.report report)
        message(FATAL_ERROR "${${build}} ended with ${result}:\n${report}${error}")
    endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/OURS.report
                        ${WORK_DIR}/PUBLISHED.report RESULT_VARIABLE differ)
if(differ)
    find_program(DIFF diff)
    if(DIFF)
        execute_process(COMMAND ${DIFF} -u --label "our framework" --label "published Unity"
                                ${WORK_DIR}/OURS.report ${WORK_DIR}/PUBLISHED.report)
    endif()
    message(FATAL_ERROR "The reports on our framework and on the published Unity differ")
endif()
file(SIZE ${WORK_DIR}/OURS.report bytes)
message(STATUS "Passes on both frameworks, reports identical (${bytes} bytes)")
