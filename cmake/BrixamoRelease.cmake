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

# The installed files that name the release, made from their templates in resources/.
function(brixamo_release_files out)
    brixamo_release_date(BRIXAMO_RELEASE_DATE)
    set(made)
    foreach(name brixamo.1 org.brixamo.Brixamo.metainfo.xml)
        configure_file(${CMAKE_SOURCE_DIR}/resources/${name}.in ${CMAKE_BINARY_DIR}/resources/${name} @ONLY)
        list(APPEND made ${CMAKE_BINARY_DIR}/resources/${name})
    endforeach()
    set(${out} ${made} PARENT_SCOPE)
endfunction()
