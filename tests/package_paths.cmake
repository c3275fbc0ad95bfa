# No file the packages ship may hold the folders they were built in: every
# .deb (its files and its control files) and the .tar.gz are unpacked into
# WORK_DIR and each file is searched for the source and the build folder.
# Usage: cmake -DDPKG_DEB=... -DPACKAGES=<dir with the packages> -DSOURCE_DIR=...
#              -DWORK_DIR=<scratch dir> -P package_paths.cmake

include(${CMAKE_CURRENT_LIST_DIR}/script_checks.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(GLOB debs ${PACKAGES}/*.deb)
file(GLOB tarballs ${PACKAGES}/*.tar.gz)
if(NOT debs OR NOT tarballs)
    message(FATAL_ERROR "No .deb or .tar.gz in ${PACKAGES}")
endif()
foreach(deb IN LISTS debs)
    get_filename_component(name ${deb} NAME)
    file(MAKE_DIRECTORY ${WORK_DIR}/${name})
    run("unpack ${name}" ${DPKG_DEB} -x ${deb} ${WORK_DIR}/${name}/data)
    run("control of ${name}" ${DPKG_DEB} -e ${deb} ${WORK_DIR}/${name}/control)
endforeach()
foreach(tarball IN LISTS tarballs)
    get_filename_component(name ${tarball} NAME)
    file(MAKE_DIRECTORY ${WORK_DIR}/${name})
    file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${WORK_DIR}/${name})
endforeach()

# The folders as regular expressions, with their real paths too.
set(folders "")
foreach(folder IN ITEMS ${SOURCE_DIR} ${PACKAGES})
    file(REAL_PATH ${folder} real)
    foreach(path IN ITEMS ${folder} ${real})
        string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" pattern "${path}")
        list(APPEND folders "${pattern}")
    endforeach()
endforeach()
list(REMOVE_DUPLICATES folders)
list(JOIN folders "|" pattern)

# file(STRINGS) reads the text runs of binary files too, as strings(1) does;
# the compressed documents are read through gzip.
find_program(GZIP gzip)
file(GLOB_RECURSE shipped ${WORK_DIR}/*)
set(holding "")
foreach(file IN LISTS shipped)
    if(file MATCHES "\\.gz$" AND GZIP)
        execute_process(COMMAND ${GZIP} -dc ${file} OUTPUT_FILE ${WORK_DIR}/unzipped
                        COMMAND_ERROR_IS_FATAL ANY)
        file(STRINGS ${WORK_DIR}/unzipped hits REGEX "${pattern}")
    else()
        file(STRINGS ${file} hits REGEX "${pattern}")
    endif()
    if(hits)
        file(RELATIVE_PATH name ${WORK_DIR} ${file})
        list(APPEND holding ${name})
    endif()
endforeach()
list(LENGTH shipped count)
if(holding)
    string(REPLACE ";" "\n  " holding "${holding}")
    message(FATAL_ERROR "Shipped files that hold the folder they were built in:\n  ${holding}")
endif()
message(STATUS "None of the ${count} shipped files holds ${SOURCE_DIR} or ${PACKAGES}")
