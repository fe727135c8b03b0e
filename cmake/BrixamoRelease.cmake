# SPDX-License-Identifier: MIT
# The release: its number is the project's version, its date the one NEWS gives for that version
# ("1.8 (2026-12-18)" on a line of its own). A version NEWS does not describe fails to configure, so
# the manual page, the metainfo and the package never name a release that has no entry.
function(brixamo_release_date out)
    file(STRINGS ${CMAKE_SOURCE_DIR}/NEWS heads REGEX "^[0-9][0-9.]* \\([0-9-]+\\)$")
    foreach(head IN LISTS heads)
        if(head MATCHES "^${PROJECT_VERSION} \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
            set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "NEWS has no entry \"${PROJECT_VERSION} (YYYY-MM-DD)\" for this version")
endfunction()

# The installed files that name the release, made from their templates in resources/: the manual page,
# and the metainfo in English, which the translations are then merged into (BrixamoTranslations.cmake).
function(brixamo_release_files out)
    brixamo_release_date(BRIXAMO_RELEASE_DATE)
    set(man ${CMAKE_BINARY_DIR}/resources/brixamo.1)
    set(metainfo ${CMAKE_BINARY_DIR}/resources/english/org.brixamo.Brixamo.metainfo.xml)
    configure_file(${CMAKE_SOURCE_DIR}/resources/brixamo.1.in ${man} @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/resources/org.brixamo.Brixamo.metainfo.xml.in ${metainfo} @ONLY)
    set(${out} ${man} ${metainfo} PARENT_SCOPE)
endfunction()
