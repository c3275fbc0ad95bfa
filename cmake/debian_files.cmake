# Run by cpack after it has installed each package's files and before it
# packs them (CPACK_PRE_BUILD_SCRIPTS). A Debian package carries files that
# an install from the sources leaves to the distribution's own packaging: its
# copyright file in place of the licence and its own changelog. Every other
# package is left as the install made it.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

set(file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(dir_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)

# Copies source to destination with the mode Debian gives data files, making
# the directories on the way as the install makes them, whatever the umask.
function(put source destination)
    get_filename_component(dir "${destination}" DIRECTORY)
    set(missing "")
    while(NOT EXISTS "${dir}")
        list(PREPEND missing "${dir}")
        get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
    foreach(dir IN LISTS missing)
        file(MAKE_DIRECTORY "${dir}")
        file(CHMOD "${dir}" PERMISSIONS ${dir_mode})
    endforeach()
    file(COPY_FILE "${source}" "${destination}")
    file(CHMOD "${destination}" PERMISSIONS ${file_mode})
endfunction()

# The component each package is made of, and the package's name: parallel
# lists.
set(components ${CPACK_DOPPELZAHL_DEB_COMPONENTS})
set(packages ${CPACK_DOPPELZAHL_DEB_PACKAGES})
foreach(component package IN ZIP_LISTS components packages)
    set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
    if(NOT IS_DIRECTORY "${root}")
        continue()
    endif()
    set(docdir "${root}/share/doc/${package}")
    file(REMOVE "${docdir}/LICENSE")
    put("${CPACK_DOPPELZAHL_COPYRIGHT}" "${docdir}/copyright")
    put("${CPACK_DOPPELZAHL_DEBIAN_CHANGELOG}" "${docdir}/changelog.Debian.gz")
endforeach()

