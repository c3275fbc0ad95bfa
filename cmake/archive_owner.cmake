# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS).
# The .tar.gz packages (the binary one and the source package) name in every
# entry the user and group whose files cpack packed: whoever made them. Every
# entry is given to root instead, user and group 0 by number and by name, as
# in a Debian package's data, so that the same sources give the same bytes
# whoever makes them. CPack sets no owner itself, so the headers are
# rewritten in the uncompressed archive, which is then compressed again
# (gzip -9 -n, which leaves name and time out) whoever made it, root too.
#
# A tar header is a block of 512 bytes (POSIX ustar): the user's and group's
# numbers at bytes 108 and 116 (8 each, octal digits), the size at 124 (12),
# the checksum at 148 (8: the sum of the header's bytes with these 8 taken
# as blanks, as six octal digits, a NUL and a blank), the type at 156, "ustar"
# at 257, the user's and group's names at 265 and 297 (32 each). The data
# follows, padded to whole blocks. A pax extended header (type x or g) may
# also carry numbers or names too large for ustar as records
# "<length> <key>=<value>\n" in its data: a number is given as zeros of the
# same length, a name becomes a comment record of the same length.

find_program(DOPPELZAHL_GZIP gzip)

# The printf escape of each byte, by its two hex digits.
foreach(byte RANGE 255)
    math(EXPR high "${byte} / 64")
    math(EXPR middle "${byte} / 8 % 8")
    math(EXPR low "${byte} % 8")
    math(EXPR hex "${byte}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" hex "${hex}")
    string(LENGTH "${hex}" length)
    if(length EQUAL 1)
        set(hex 0${hex})
    endif()
    set(escape_${hex} "\\${high}${middle}${low}")
endforeach()

# The number that the octal digits in hex (ASCII, as hex digits) spell.
function(octal_value hex out)
    string(REGEX MATCHALL "3[0-7]" digits "${hex}")
    set(value 0)
    foreach(digit IN LISTS digits)
        string(SUBSTRING "${digit}" 1 1 digit)
        math(EXPR value "${value} * 8 + ${digit}")
    endforeach()
    set(${out} ${value} PARENT_SCOPE)
endfunction()

# hex with its bytes from byte offset on replaced by those in new (hex).
function(replace_bytes hex offset new out)
    math(EXPR at "${offset} * 2")
    string(LENGTH "${new}" length)
    string(SUBSTRING "${hex}" 0 ${at} before)
    math(EXPR after_at "${at} + ${length}")
    string(SUBSTRING "${hex}" ${after_at} -1 after)
    set(${out} "${before}${new}${after}" PARENT_SCOPE)
endfunction()

# The shell command that writes the bytes new (hex) at byte offset of file.
function(write_command offset new out)
    string(REGEX MATCHALL ".." bytes "${new}")
    set(escaped "")
    foreach(byte IN LISTS bytes)
        string(APPEND escaped "${escape_${byte}}")
    endforeach()
    set(${out} "printf '${escaped}' | dd of=\"$1\" bs=1 seek=${offset} conv=notrunc 2>/dev/null || exit 1\n"
        PARENT_SCOPE)
endfunction()

# The pax records of data (hex, ASCII text) with every number and name of an
# owner replaced, lengths kept.
function(pax_without_owner data out)
    # "<length> " then the key: uid, gid, uname or gname, each after a blank.
    foreach(key uid gid)
        string(HEX " ${key}=" key_hex)
        if(data MATCHES "${key_hex}((3[0-9])*)0a")
            set(digits "${CMAKE_MATCH_1}")
            string(REGEX REPLACE "3[0-9]" "30" zeros "${digits}")
            string(REPLACE "${key_hex}${digits}0a" "${key_hex}${zeros}0a" data "${data}")
        endif()
    endforeach()
    foreach(key uname gname)
        string(HEX " ${key}=" key_hex)
        string(HEX " comment=" comment_hex)
        # The value gives up the two bytes that "comment" is longer than the key.
        if(data MATCHES "${key_hex}(....(([1-9a-f][0-9a-f]|0[0-9b-f])*))0a")
            set(record "${CMAKE_MATCH_0}")
            string(LENGTH "${CMAKE_MATCH_1}" length)
            math(EXPR length "${length} / 2 - 2")
            string(REPEAT "2d" ${length} value) # "-"
            string(REPLACE "${record}" "${comment_hex}${value}0a" data "${data}")
        endif()
    endforeach()
    set(${out} "${data}" PARENT_SCOPE)
endfunction()

string(HEX "root" root)
string(REPEAT "00" 28 root_padding)
set(root_name "${root}${root_padding}")
string(HEX "ustar" ustar)

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.tar\\.gz$")
        continue()
    endif()
    if(NOT DOPPELZAHL_GZIP)
        message(WARNING "gzip not found: ${package} names its maker as the owner of its files")
        continue()
    endif()
    set(tar "${package}.tar")
    execute_process(COMMAND ${DOPPELZAHL_GZIP} -d -c "${package}" OUTPUT_FILE "${tar}"
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${package} could not be uncompressed")
    endif()
    file(SIZE "${tar}" size)
    set(commands "")
    set(offset 0)
    while(offset LESS size)
        file(READ "${tar}" header OFFSET ${offset} LIMIT 512 HEX)
        if(header MATCHES "^(00)*$")
            break() # the two empty blocks that end the archive
        endif()
        string(SUBSTRING "${header}" 514 10 magic)
        if(NOT magic STREQUAL ustar)
            message(FATAL_ERROR "${package}: no ustar header at byte ${offset}")
        endif()
        string(SUBSTRING "${header}" 248 24 size_field)
        octal_value("${size_field}" data_size)
        string(SUBSTRING "${header}" 312 2 type)

        # Numbers: each octal digit a zero, the terminators kept.
        string(SUBSTRING "${header}" 216 32 numbers)
        string(REGEX REPLACE "3[0-7]" "30" numbers "${numbers}")
        replace_bytes("${header}" 108 "${numbers}" new)
        replace_bytes("${new}" 265 "${root_name}${root_name}" new)
        # The checksum over the header with the checksum's own bytes as blanks.
        replace_bytes("${new}" 148 "2020202020202020" blank)
        string(REGEX MATCHALL ".." bytes "${blank}")
        string(REPLACE ";" "+0x" sum "0x${bytes}")
        math(EXPR sum "${sum}")
        set(checksum "")
        foreach(place RANGE 5)
            math(EXPR digit "${sum} % 8 + 48")
            math(EXPR sum "${sum} / 8")
            math(EXPR digit "${digit}" OUTPUT_FORMAT HEXADECIMAL)
            string(REGEX REPLACE "^0x" "" digit "${digit}")
            string(PREPEND checksum "${digit}")
        endforeach()
        replace_bytes("${new}" 148 "${checksum}0020" new)
        if(NOT new STREQUAL header)
            write_command(${offset} "${new}" command)
            string(APPEND commands "${command}")
        endif()

        math(EXPR data_offset "${offset} + 512")
        if(type MATCHES "^(78|67)$" AND data_size GREATER 0) # x, g: pax records
            file(READ "${tar}" data OFFSET ${data_offset} LIMIT ${data_size} HEX)
            pax_without_owner("${data}" new_data)
            if(NOT new_data STREQUAL data)
                write_command(${data_offset} "${new_data}" command)
                string(APPEND commands "${command}")
            endif()
        endif()
        math(EXPR offset "${data_offset} + (${data_size} + 511) / 512 * 512")
    endwhile()
    if(NOT commands STREQUAL "")
        file(WRITE "${tar}.sh" "${commands}")
        execute_process(COMMAND sh "${tar}.sh" "${tar}" RESULT_VARIABLE result)
        file(REMOVE "${tar}.sh")
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${package}: the owner of its entries could not be set")
        endif()
    endif()
    execute_process(COMMAND ${DOPPELZAHL_GZIP} -9 -n -c "${tar}" OUTPUT_FILE "${package}"
                    RESULT_VARIABLE result)
    file(REMOVE "${tar}")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${package} could not be compressed again")
    endif()
endforeach()
