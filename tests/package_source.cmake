# Makes the source package (target package_source) of SOURCE_DIR, unpacks
# it, and builds and tests the unpacked tree as someone who downloaded it
# would: no git history around it (git is kept from finding the checkout it
# sits in), no SOURCE_DATE_EPOCH, and a plain configure, without a preset.
# That configure must give the game, the library, the check programs and the
# tests, and no package tests, benchmarks or fuzz targets; of the tests, a
# few that show the tree whole run there (the whole suite is the checkout's
# own). Then two clones of the commit, made under umask 0002 and 0022, must
# make the very same archive.
# Nested builds and test runs take their job limit from the caller
# (CMAKE_BUILD_PARALLEL_LEVEL, CTEST_PARALLEL_LEVEL, make's jobserver).
# Usage: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCOMPILER=...
#              -DGIT=... [-DWARNINGS_AS_ERRORS=ON] -P package_source.cmake

include(${CMAKE_CURRENT_LIST_DIR}/script_checks.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
# make_archive(<source tree> <build dir> <umask> <variable>): the source
# package of the tree, made under the umask; its path in the variable.
function(make_archive tree build umask variable)
    set(under_umask sh -c "umask ${umask} && exec \"$@\"" sh)
    run("configure ${build}" ${under_umask} ${CMAKE_COMMAND} -S ${tree} -B ${build} -G ${GENERATOR}
        -DCMAKE_CXX_COMPILER=${COMPILER} -DBUILD_TESTING=OFF)
    run("package_source ${build}" ${under_umask} ${CMAKE_CPACK_COMMAND}
        --config ${build}/CPackSourceConfig.cmake -B ${build})
    file(GLOB archive ${build}/doppelzahl-*.tar.gz)
    set(${variable} ${archive} PARENT_SCOPE)
endfunction()

make_archive(${SOURCE_DIR} ${WORK_DIR}/made 0022 archive)
file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${WORK_DIR}/unpacked)
file(GLOB tree ${WORK_DIR}/unpacked/doppelzahl-*)
if(NOT IS_DIRECTORY "${tree}" OR NOT EXISTS ${tree}/CMakeLists.txt)
    message(FATAL_ERROR "${archive} holds no source tree")
endif()
if(NOT EXISTS ${tree}/cmake/source_date_epoch)
    message(FATAL_ERROR "${archive} carries no cmake/source_date_epoch")
endif()

set(alone ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH GIT_CEILING_DIRECTORIES=${WORK_DIR})
set(build ${tree}/build)
# The packages of the unpacked tree take their time from the archive.
execute_process(COMMAND ${alone} ${CMAKE_COMMAND} -S ${tree} -B ${build} -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${COMPILER}
                        -DCMAKE_COMPILE_WARNING_AS_ERROR=${WARNINGS_AS_ERRORS}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Configuring the unpacked tree (${result}):\n${output}")
endif()
file(READ ${build}/cpack_project.cmake cpack_project)
if(NOT cpack_project MATCHES "set\\(ENV{SOURCE_DATE_EPOCH} \"[0-9]+\"\\)")
    message(FATAL_ERROR "The unpacked tree's packages would carry the time they are made")
endif()
run("build the unpacked tree" ${alone} ${CMAKE_COMMAND} --build ${build})
foreach(program game treecheck numbercheck tests/game_test)
    if(NOT EXISTS ${build}/${program})
        message(FATAL_ERROR "A plain configure of the unpacked tree builds no ${program}")
    endif()
endforeach()
foreach(extra bench/crowd fuzz/fuzz_tree)
    if(EXISTS ${build}/${extra})
        message(FATAL_ERROR "A plain configure of the unpacked tree builds ${extra} unasked")
    endif()
endforeach()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build} -N -L package
                OUTPUT_VARIABLE listed)
if(NOT listed MATCHES "Total Tests: 0")
    message(FATAL_ERROR "A plain configure registers package tests:\n${listed}")
endif()
run("ctest in the unpacked tree" ${alone} ${CMAKE_CTEST_COMMAND} --test-dir ${build}
    --output-on-failure -R "^(treecheck|numbercheck|game_test|docs_figures|changelog_version)$")

# Clones made under either umask hold the same files with other modes. They
# are clones of the checkout as it is: git stash create makes a commit of
# its changes without touching the checkout, its index or its branches (in
# the name of a stand-in, where the user has told git no name).
execute_process(COMMAND ${CMAKE_COMMAND} -E env GIT_COMMITTER_NAME=package_source
                        GIT_COMMITTER_EMAIL=package_source@invalid GIT_AUTHOR_NAME=package_source
                        GIT_AUTHOR_EMAIL=package_source@invalid
                        ${GIT} -C ${SOURCE_DIR} stash create
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE error)
# Without changes it makes nothing (and fails, saying nothing): HEAD is the
# checkout.
if(commit STREQUAL "" AND NOT error STREQUAL "")
    message(FATAL_ERROR "git stash create failed:\n${error}")
elseif(commit STREQUAL "")
    set(commit HEAD)
endif()
foreach(umask 0002 0022)
    set(clone ${WORK_DIR}/clone-${umask})
    set(under_umask sh -c "umask ${umask} && exec \"$@\"" sh)
    run("clone (umask ${umask})" ${under_umask} ${GIT} clone -q --shared --no-checkout
        ${SOURCE_DIR} ${clone})
    run("check out (umask ${umask})" ${under_umask} ${GIT} -C ${clone} checkout -q --detach
        ${commit})
    make_archive(${clone} ${clone}/build-source ${umask} archive_${umask})
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${archive_0002} ${archive_0022}
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "Clones made under umask 0002 and 0022 make different source packages: "
                        "${archive_0002} and ${archive_0022}")
endif()
