# The packages of two builds of the same sources must be the same bytes,
# whatever folder and umask each was made in.
# Usage: cmake -DFIRST=<dir> -DSECOND=<dir> -P package_reproducible.cmake

include(${CMAKE_CURRENT_LIST_DIR}/script_checks.cmake)

file(GLOB packages RELATIVE ${FIRST} ${FIRST}/*.deb ${FIRST}/*.tar.gz)
list(LENGTH packages count)
if(count LESS 4)
    message(FATAL_ERROR "Expected three .deb and a .tar.gz in ${FIRST}, found: ${packages}")
endif()
set(differ "")
foreach(package ${packages})
    if(NOT EXISTS ${SECOND}/${package})
        list(APPEND differ "${package} (only in the first build)")
        continue()
    endif()
    compare_bytes(${package} ${FIRST}/${package} ${SECOND}/${package} differ)
endforeach()
if(differ)
    message(FATAL_ERROR "Packages that differ between two builds: ${differ}")
endif()
