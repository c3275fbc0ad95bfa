# Makes the packages as the package preset does (configure, build what it
# installs, cpack), twice, in WORK_DIR/a under umask 0002 (the default of most
# user accounts) and in WORK_DIR/b under umask 0022, so that the tests after
# it can compare the two and look inside the first. The builds take their job
# limit from the caller (CMAKE_BUILD_PARALLEL_LEVEL, make's jobserver).
# Usage: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCOMPILER=...
#              [-DWARNINGS_AS_ERRORS=ON] -P package_build.cmake

file(REMOVE_RECURSE ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/script_checks.cmake)

set(builds a b)
set(umasks 0002 0022)
foreach(build umask IN ZIP_LISTS builds umasks)
    set(dir ${WORK_DIR}/${build})
    # CMake cannot set the umask; the shell does it for each step.
    set(under_umask sh -c "umask ${umask} && exec \"$@\"" sh)
    run("configure (${build}, umask ${umask})" ${under_umask} ${CMAKE_COMMAND} --preset package
        -S ${SOURCE_DIR} -B ${dir} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${COMPILER}
        -DCMAKE_COMPILE_WARNING_AS_ERROR=${WARNINGS_AS_ERRORS})
    run("build (${build})" ${under_umask} ${CMAKE_COMMAND} --build ${dir}
        --target game puzzle)
    run("cpack (${build})" ${under_umask} ${CMAKE_CPACK_COMMAND} --config ${dir}/CPackConfig.cmake
        -B ${dir})
    file(GLOB made RELATIVE ${dir} ${dir}/*.deb ${dir}/*.tar.gz)
    message(STATUS "${build}: ${made}")
endforeach()
