# The third-party libraries in the Windows modules, from the licence records
# that tools/build-windows-deps writes (licenses/<name>/record: version,
# licence, the DLL the library is built as, what it is linked in from) and
# the linker's map of each module (its LOAD lines name every object and
# archive that went in). Used in script mode by the package's notices
# (WriteThirdParty.cmake) and by its licence check (CheckLicences.cmake).

# vudav_read_records(DIR): the records under DIR; sets vudav_libraries (the
# names) and, per name, vudav_<name>_version, _licence, _dll and _linked.
function(vudav_read_records dir)
    file(GLOB records "${dir}/*/record")
    set(names "")
    foreach(record IN LISTS records)
        get_filename_component(folder "${record}" DIRECTORY)
        get_filename_component(name "${folder}" NAME)
        list(APPEND names "${name}")
        set(linked "")
        file(STRINGS "${record}" lines)
        foreach(line IN LISTS lines)
            if(line MATCHES "^linked=(.*)$")
                list(APPEND linked "${CMAKE_MATCH_1}")
            elseif(line MATCHES "^(version|licence|dll)=(.*)$")
                set(vudav_${name}_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
            endif()
        endforeach()
        set(vudav_${name}_linked "${linked}" PARENT_SCOPE)
    endforeach()
    set(vudav_libraries "${names}" PARENT_SCOPE)
endfunction()

# vudav_library_of(PATH OUT): the recorded library that PATH, a file linked
# in, belongs to (a record naming the file itself before one naming a
# folder it lies in), or "" when none does.
function(vudav_library_of path out)
    set(found "")
    foreach(name IN LISTS vudav_libraries)
        foreach(linked IN LISTS vudav_${name}_linked)
            if(path STREQUAL linked)
                set(${out} "${name}" PARENT_SCOPE)
                return()
            endif()
            string(FIND "${path}" "${linked}" at)
            if(linked MATCHES "/$" AND at EQUAL 0)
                set(found "${name}")
            endif()
        endforeach()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

# vudav_module_libraries(MODULE MAP_DIRS OWN_DIRS): what went into MODULE (a
# .dll or .exe), from its map "<stem>.map" in one of MAP_DIRS. Objects given
# by a relative path or lying in OWN_DIRS are the module's own: the
# project's, or the library's whose DLL MODULE is. Import libraries
# (.dll.a) bring other DLLs, which are modules of their own. Sets
# vudav_linked_libraries (the recorded libraries linked in),
# vudav_unrecorded (the files linked in that no record names) and
# vudav_map_found.
function(vudav_module_libraries module map_dirs own_dirs)
    get_filename_component(stem "${module}" NAME_WE)
    set(map "")
    foreach(dir IN LISTS map_dirs)
        if(EXISTS "${dir}/${stem}.map")
            set(map "${dir}/${stem}.map")
            break()
        endif()
    endforeach()
    set(libraries "")
    set(unrecorded "")
    if(map)
        file(STRINGS "${map}" loads REGEX "^LOAD ")
        foreach(load IN LISTS loads)
            string(REGEX REPLACE "^LOAD " "" path "${load}")
            string(STRIP "${path}" path)
            if(NOT IS_ABSOLUTE "${path}" OR path MATCHES "\\.dll\\.a$")
                continue()
            endif()
            get_filename_component(path "${path}" ABSOLUTE)
            set(own FALSE)
            foreach(dir IN LISTS own_dirs)
                string(FIND "${path}" "${dir}/" at)
                if(at EQUAL 0)
                    set(own TRUE)
                endif()
            endforeach()
            if(own)
                continue()
            endif()
            vudav_library_of("${path}" library)
            if(library)
                list(APPEND libraries "${library}")
            else()
                list(APPEND unrecorded "${path}")
            endif()
        endforeach()
    endif()
    # A library's own DLL carries that library.
    get_filename_component(file_name "${module}" NAME)
    foreach(name IN LISTS vudav_libraries)
        if(vudav_${name}_dll STREQUAL file_name)
            list(APPEND libraries "${name}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES libraries)
    list(SORT libraries)
    list(REMOVE_DUPLICATES unrecorded)
    set(vudav_linked_libraries "${libraries}" PARENT_SCOPE)
    set(vudav_unrecorded "${unrecorded}" PARENT_SCOPE)
    if(map)
        set(vudav_map_found TRUE PARENT_SCOPE)
    else()
        set(vudav_map_found FALSE PARENT_SCOPE)
    endif()
endfunction()

# vudav_shipped_modules(DIR OUT): the .exe and .dll files under DIR.
function(vudav_shipped_modules dir out)
    file(GLOB_RECURSE modules LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*.exe" "${dir}/*.dll"
        "${dir}/*.EXE" "${dir}/*.DLL")
    list(REMOVE_DUPLICATES modules)
    list(SORT modules)
    set(${out} "${modules}" PARENT_SCOPE)
endfunction()
