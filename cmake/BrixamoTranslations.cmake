# SPDX-License-Identifier: MIT
# The desktop's files in the user's language: each catalogue of po/ (po/LINGUAS names the languages)
# merged at build time into the desktop entry, the file-manager actions and the metainfo, as
# Name[de]=... lines and xml:lang elements. The sources in resources/ keep the English alone;
# scripts/update-po.sh makes the translators' template from them.
find_program(BRIXAMO_MSGFMT msgfmt REQUIRED)
file(STRINGS ${CMAKE_SOURCE_DIR}/po/LINGUAS BRIXAMO_LINGUAS REGEX "^[^#]")
set(BRIXAMO_CATALOGUES ${CMAKE_SOURCE_DIR}/po/LINGUAS)
foreach(lang IN LISTS BRIXAMO_LINGUAS)
    list(APPEND BRIXAMO_CATALOGUES ${CMAKE_SOURCE_DIR}/po/${lang}.po)
endforeach()

# Translates template (a key file, or a metainfo whose name ends in .metainfo.xml) into
# build/resources/relative; the translated file's path is appended to the list out.
function(brixamo_translated out template relative)
    set(output ${CMAKE_BINARY_DIR}/resources/${relative})
    get_filename_component(folder ${output} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    if(template MATCHES "\\.metainfo\\.xml$")
        set(how --xml)
    else()
        # The keys a person reads: a FileManager-Actions entry's tooltip too.
        set(how --desktop --keyword=Name --keyword=GenericName --keyword=Comment --keyword=Keywords
                --keyword=Tooltip)
    endif()
    add_custom_command(OUTPUT ${output}
                       COMMAND ${BRIXAMO_MSGFMT} ${how} --template=${template} -d ${CMAKE_SOURCE_DIR}/po
                               -o ${output}
                       DEPENDS ${template} ${BRIXAMO_CATALOGUES}
                       COMMENT "Translating ${relative}" VERBATIM)
    set(${out} ${${out}} ${output} PARENT_SCOPE)
endfunction()
