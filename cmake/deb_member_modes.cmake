# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS).
# A .deb is an ar archive whose member headers hold the modes that the
# member files had when cpack wrote them, which the umask of whoever made the
# package decides. They are set to rw-r--r--, the mode dpkg-deb writes, so
# that the same sources give the same bytes under any umask. The header is
# fixed-width text: name (16 bytes), time (12), owner (6), group (6), mode
# (8), size (10), then "`\n"; each member's data is padded to an even length.

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.d?deb$")
        continue()
    endif()
    file(SIZE "${package}" size)
    set(offset 8) # after "!<arch>\n"
    while(offset LESS size)
        file(READ "${package}" header OFFSET ${offset} LIMIT 60)
        string(SUBSTRING "${header}" 40 8 mode)
        string(SUBSTRING "${header}" 48 10 length)
        string(STRIP "${length}" length)
        if(NOT length MATCHES "^[0-9]+$")
            message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
        endif()
        if(NOT mode STREQUAL "100644  ")
            math(EXPR mode_offset "${offset} + 40")
            execute_process(COMMAND sh -c "printf '100644  ' | dd of=\"$0\" bs=1 seek=$1 conv=notrunc 2>/dev/null"
                                    "${package}" ${mode_offset}
                            RESULT_VARIABLE result)
            if(NOT result EQUAL 0)
                message(FATAL_ERROR "${package}: the mode of a member could not be set")
            endif()
        endif()
        math(EXPR offset "${offset} + 60 + ${length} + ${length} % 2")
    endwhile()
endforeach()
