# Makes the packages as the package preset does (configure, build what it
# installs, cpack), twice, in WORK_DIR/a and WORK_DIR/b, so that the tests
# after it can compare the two and look inside the first.
# Usage: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCOMPILER=...
#              [-DWARNINGS_AS_ERRORS=ON] -P package_build.cmake

file(REMOVE_RECURSE ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/script_checks.cmake)

foreach(build a b)
    set(dir ${WORK_DIR}/${build})
    run("configure (${build})" ${CMAKE_COMMAND} --preset package -S ${SOURCE_DIR} -B ${dir}
        -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${COMPILER}
        -DCMAKE_COMPILE_WARNING_AS_ERROR=${WARNINGS_AS_ERRORS})
    run("build (${build})" ${CMAKE_COMMAND} --build ${dir} --parallel --target game puzzle)
    run("cpack (${build})" ${CMAKE_CPACK_COMMAND} --config ${dir}/CPackConfig.cmake -B ${dir})
    file(GLOB made RELATIVE ${dir} ${dir}/*.deb ${dir}/*.tar.gz)
    message(STATUS "${build}: ${made}")
endforeach()
