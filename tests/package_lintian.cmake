# lintian --pedantic on the Debian packages: no tag of any level (error,
# warning, info, pedantic, experimental).
# lintian's temporary files go to WORK_DIR, not to the machine's folder.
# Usage: cmake -DLINTIAN=... -DPACKAGES=<dir with the .deb files> -DWORK_DIR=...
#              -P package_lintian.cmake

file(GLOB debs ${PACKAGES}/*.deb)
if(NOT debs)
    message(FATAL_ERROR "No .deb in ${PACKAGES}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(ENV{TMPDIR} ${WORK_DIR})
execute_process(COMMAND ${LINTIAN} --pedantic --display-info --display-experimental ${debs}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(output MATCHES "(^|\n)[EWIPX]: " OR NOT result MATCHES "^[01]$")
    message(FATAL_ERROR "lintian reports tags that are not overridden (status ${result})")
endif()
