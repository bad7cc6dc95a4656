# Fails when the unpacked Windows package DIR drifts from what its licence
# allows:
#  - a module carries a library under the GPL (not the LGPL, and not with a
#    runtime exception), by its record or, for x265, by its code's strings;
#  - an LGPL library is linked into a module rather than shipped as a DLL of
#    its own (by the link maps, and by strings of its code found elsewhere);
#  - a module links a file that no licence record names, or has no map;
#  - THIRD-PARTY.txt or licenses/ lacks a library that a module carries.
#   DIR       the unpacked package (its licenses/ holds the records)
#   MAP_DIRS  the folders of the modules' link maps
#   OWN_DIRS  the project's source and build trees
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/VudavLicences.cmake")

# Strings of libraries' own code, as "DLL|library|regular expression": x265
# (GPL-2.0-or-later, DLL "-") may be in no module, each LGPL library only in
# its own DLL.
set(code_strings
    "-|x265 (GPL-2.0-or-later)|[xX]265"
    "libde265.dll|libde265 (LGPL)|MotionVectorAccess_de265_image"
    "libraw_r.dll|libraw (LGPL)|Out of order call of libraw function"
    "libheif.dll|libheif (LGPL)|No 'ftyp' box")

set(failures "")
vudav_read_records("${DIR}/licenses")
if(NOT vudav_libraries)
    string(APPEND failures "\n  licenses/ holds no licence records")
endif()
vudav_shipped_modules("${DIR}" modules)
set(notices "")
if(EXISTS "${DIR}/THIRD-PARTY.txt")
    file(READ "${DIR}/THIRD-PARTY.txt" notices)
    string(REPLACE "\r" "" notices "${notices}")
else()
    string(APPEND failures "\n  THIRD-PARTY.txt is missing")
endif()
set(carried "")
foreach(module IN LISTS modules)
    get_filename_component(file_name "${module}" NAME)
    vudav_module_libraries("${DIR}/${module}" "${MAP_DIRS}" "${OWN_DIRS}")
    if(NOT vudav_map_found)
        string(APPEND failures "\n  ${module}: no link map, so what it carries is unknown")
    endif()
    # Without records every file would be listed; that line says it.
    foreach(path IN LISTS vudav_unrecorded)
        if(vudav_libraries)
            string(APPEND failures "\n  ${module} links ${path}, which has no licence record")
        endif()
    endforeach()
    foreach(name IN LISTS vudav_linked_libraries)
        list(APPEND carried "${name}")
        set(licence "${vudav_${name}_licence}")
        if(licence MATCHES "(^|[^L])GPL" AND NOT licence MATCHES " WITH ")
            string(APPEND failures "\n  ${module} carries ${name}, which is under ${licence}")
        endif()
        if(licence MATCHES "LGPL" AND NOT vudav_${name}_dll STREQUAL file_name)
            string(APPEND failures
                "\n  ${module} links ${name} (${licence}) in; it must be a DLL of its own")
        endif()
    endforeach()

    foreach(entry IN LISTS code_strings)
        string(REGEX MATCH "^([^|]+)[|]([^|]+)[|](.*)$" parts "${entry}")
        set(dll "${CMAKE_MATCH_1}")
        set(library "${CMAKE_MATCH_2}")
        set(text "${CMAKE_MATCH_3}")
        if(file_name STREQUAL dll)
            continue()
        endif()
        file(STRINGS "${DIR}/${module}" found REGEX "${text}" LIMIT_COUNT 1)
        if(found)
            string(APPEND failures "\n  ${module} holds the code of ${library}: \"${found}\"")
        endif()
    endforeach()
endforeach()

list(REMOVE_DUPLICATES carried)
foreach(name IN LISTS carried)
    if(vudav_${name}_licence MATCHES "LGPL" AND NOT EXISTS "${DIR}/bin/${vudav_${name}_dll}")
        string(APPEND failures "\n  bin/${vudav_${name}_dll} (${name}) is not in the package")
    endif()
    if(NOT EXISTS "${DIR}/licenses/${name}/copyright")
        string(APPEND failures "\n  licenses/${name}/copyright is missing")
    endif()
    string(FIND "${notices}" "\n${name} ${vudav_${name}_version}\n" at)
    if(at LESS 0)
        string(APPEND failures "\n  THIRD-PARTY.txt does not list ${name} ${vudav_${name}_version}")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "${DIR}: licence drift:${failures}")
endif()
list(LENGTH carried count)
list(JOIN carried ", " names)
message(STATUS "${DIR}: ${count} libraries, each recorded, none GPL, the LGPL ones DLLs: ${names}")
