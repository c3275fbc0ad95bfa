# Makes the source package (target package_source) of SOURCE_DIR, unpacks
# it, and builds and tests the unpacked tree as someone who downloaded it
# would: no git history around it (git is kept from finding the checkout it
# sits in) and no SOURCE_DATE_EPOCH; configure, build and the whole ctest.
# The unpacked tree is no git checkout, so its own tests do not include this
# one.
# Usage: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCOMPILER=...
#              [-DWARNINGS_AS_ERRORS=ON] -P package_source.cmake

include(${CMAKE_CURRENT_LIST_DIR}/script_checks.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(made ${WORK_DIR}/made)
run("configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${made} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${COMPILER} -DBUILD_TESTING=OFF)
run("package_source" ${CMAKE_CPACK_COMMAND} --config ${made}/CPackSourceConfig.cmake -B ${made})
file(GLOB archive ${made}/doppelzahl-*.tar.gz)
file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${WORK_DIR}/unpacked)
file(GLOB tree ${WORK_DIR}/unpacked/doppelzahl-*)
if(NOT IS_DIRECTORY "${tree}" OR NOT EXISTS ${tree}/CMakeLists.txt)
    message(FATAL_ERROR "${archive} holds no source tree")
endif()
if(NOT EXISTS ${tree}/cmake/source_date_epoch)
    message(FATAL_ERROR "${archive} carries no cmake/source_date_epoch")
endif()

cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
set(alone ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH GIT_CEILING_DIRECTORIES=${WORK_DIR})
# The packages of the unpacked tree take their time from the archive.
execute_process(COMMAND ${alone} ${CMAKE_COMMAND} --preset default -S ${tree} -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${COMPILER}
                        -DCMAKE_COMPILE_WARNING_AS_ERROR=${WARNINGS_AS_ERRORS}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR output MATCHES "packages carry the time they are made")
    message(FATAL_ERROR "Configuring the unpacked tree (${result}):\n${output}")
endif()
run("build the unpacked tree" ${alone} ${CMAKE_COMMAND} --build ${tree}/build --parallel ${jobs})
run("ctest in the unpacked tree" ${alone} ${CMAKE_CTEST_COMMAND} --test-dir ${tree}/build
    --parallel ${jobs} --output-on-failure)
