# The packages are the same bytes whoever makes them: another user (setpriv,
# so the test runs only as root) makes the packages as the package preset
# does, from SOURCE_DIR, and the source package, which root makes too; each
# must be the very bytes of root's (the packages in PACKAGES, made by root).
# Skipped, with one line, where the test does not run as root, setpriv is
# missing, or the other user cannot read the sources or reach the build.
# Usage: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DPACKAGES=<root's packages>
#              -DGENERATOR=... -DCOMPILER=... [-DWARNINGS_AS_ERRORS=ON]
#              [-DUSER_ID=<numeric ID, 65534 unless given>] -P package_owners.cmake

include(${CMAKE_CURRENT_LIST_DIR}/script_checks.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/skip.cmake)

if(NOT DEFINED USER_ID)
    set(USER_ID 65534)
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(SETPRIV setpriv)
if(NOT uid STREQUAL "0")
    skip_test("package_owners: skipped: only root can make the packages as another user")
    return()
elseif(NOT SETPRIV)
    skip_test("package_owners: skipped: setpriv (util-linux) is not installed")
    return()
endif()
set(as_user ${SETPRIV} --reuid=${USER_ID} --regid=${USER_ID} --clear-groups
            ${CMAKE_COMMAND} -E env HOME=${WORK_DIR}/user
            # git reads the sources of another owner only when told to.
            GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0=*)
execute_process(COMMAND ${as_user} test -r ${SOURCE_DIR}/CMakeLists.txt RESULT_VARIABLE readable)
if(NOT readable EQUAL 0)
    skip_test("package_owners: skipped: user ${USER_ID} cannot read ${SOURCE_DIR}")
    return()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/root ${WORK_DIR}/user)
run("give ${WORK_DIR}/user to user ${USER_ID}" chown ${USER_ID}:${USER_ID} ${WORK_DIR}/user)
execute_process(COMMAND ${as_user} test -w ${WORK_DIR}/user RESULT_VARIABLE reachable)
if(NOT reachable EQUAL 0)
    skip_test("package_owners: skipped: user ${USER_ID} cannot reach ${WORK_DIR}")
    return()
endif()

# Root's source package.
set(root_build ${WORK_DIR}/root/build)
run("configure (root)" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${root_build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${COMPILER} -DBUILD_TESTING=OFF)
run("package_source (root)" ${CMAKE_CPACK_COMMAND} --config ${root_build}/CPackSourceConfig.cmake
    -B ${root_build})

# The other user's packages and source package.
set(user_build ${WORK_DIR}/user/build)
run("configure (user ${USER_ID})" ${as_user} ${CMAKE_COMMAND} --preset package -S ${SOURCE_DIR}
    -B ${user_build} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${COMPILER}
    -DCMAKE_COMPILE_WARNING_AS_ERROR=${WARNINGS_AS_ERRORS})
run("build (user ${USER_ID})" ${as_user} ${CMAKE_COMMAND} --build ${user_build} --target game puzzle)
run("cpack (user ${USER_ID})" ${as_user} ${CMAKE_CPACK_COMMAND}
    --config ${user_build}/CPackConfig.cmake -B ${user_build})
run("package_source (user ${USER_ID})" ${as_user} ${CMAKE_CPACK_COMMAND}
    --config ${user_build}/CPackSourceConfig.cmake -B ${user_build})

# Root's packages and source package, each to be compared with the user's.
file(GLOB packages RELATIVE ${PACKAGES} ${PACKAGES}/*.deb ${PACKAGES}/*.tar.gz)
file(GLOB source_package RELATIVE ${root_build} ${root_build}/*.tar.gz)
if(NOT packages MATCHES "\\.deb" OR NOT packages MATCHES "\\.tar\\.gz" OR NOT source_package)
    message(FATAL_ERROR "Root's packages (${PACKAGES}: ${packages}) or source package "
                        "(${root_build}) are missing")
endif()
set(firsts "")
foreach(package IN LISTS packages)
    list(APPEND firsts ${PACKAGES}/${package})
endforeach()
list(APPEND firsts ${root_build}/${source_package})
set(differ "")
foreach(first IN LISTS firsts)
    get_filename_component(name ${first} NAME)
    set(second ${user_build}/${name})
    if(NOT EXISTS ${second})
        list(APPEND differ "${name} (not made by user ${USER_ID})")
        continue()
    endif()
    compare_bytes(${name} ${first} ${second} differ)
endforeach()
if(differ)
    message(FATAL_ERROR "Made by root and by user ${USER_ID}, these differ: ${differ}")
endif()
