# SPDX-License-Identifier: MIT
# Collects the sources of one folder (not its sub-folders), so that a new file needs no edit here.
function(brixamo_glob out dir)
    file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h)
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# The include root of a target that may use only the listed folders of the tree: a folder of the
# build tree holding links to those folders alone, so that an #include "folder/..." of any other
# folder fails to compile. Sources include by the path from the top of the tree either way.
function(brixamo_include_view out name)
    set(view ${CMAKE_BINARY_DIR}/include-views/${name})
    file(REMOVE_RECURSE ${view})  # removes the links, never what they point to
    foreach(folder IN LISTS ARGN)
        get_filename_component(parent ${view}/${folder} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
    endforeach()
    set(${out} ${view} PARENT_SCOPE)
endfunction()
