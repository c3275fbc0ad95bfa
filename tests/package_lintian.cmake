# lintian --pedantic on the Debian packages: no error and no warning. The
# tags of the other levels (info, pedantic) are shown and pass.
# Usage: cmake -DLINTIAN=... -DPACKAGES=<dir with the .deb files> -P package_lintian.cmake

file(GLOB debs ${PACKAGES}/*.deb)
if(NOT debs)
    message(FATAL_ERROR "No .deb in ${PACKAGES}")
endif()
execute_process(COMMAND ${LINTIAN} --pedantic --info ${debs} RESULT_VARIABLE result
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(output MATCHES "(^|\n)[EW]: " OR NOT result MATCHES "^[01]$")
    message(FATAL_ERROR "lintian reports errors or warnings (status ${result})")
endif()
