# Fails when a shipped module needs a DLL that Windows does not have and
# that is not shipped beside it, or when one of SHIPPED_DLLS is not in the
# tree or imported by none of its modules.
#   OBJDUMP       the toolchain's objdump
#   DIR           the folder tree whose .exe and .dll files are checked
#   SYSTEM_DLLS   the file listing the DLLs of Windows itself
#   SHIPPED_DLLS  (optional) third-party DLLs the tree must ship and use
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${SYSTEM_DLLS}" system_lines)
set(system_dlls "")
foreach(line IN LISTS system_lines)
    string(STRIP "${line}" line)
    if(line AND NOT line MATCHES "^#")
        string(TOLOWER "${line}" line)
        list(APPEND system_dlls "${line}")
    endif()
endforeach()

file(GLOB_RECURSE modules LIST_DIRECTORIES false "${DIR}/*.exe" "${DIR}/*.dll" "${DIR}/*.EXE"
    "${DIR}/*.DLL")
list(REMOVE_DUPLICATES modules)
if(NOT modules)
    message(FATAL_ERROR "no .exe or .dll under ${DIR}")
endif()

set(failures "")
set(imported "")
foreach(module IN LISTS modules)
    execute_process(COMMAND "${OBJDUMP}" -p "${module}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} -p ${module} failed: ${rc}")
    endif()
    get_filename_component(folder "${module}" DIRECTORY)
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${dump}")
    foreach(entry IN LISTS names)
        string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
        string(STRIP "${dll}" dll)
        string(TOLOWER "${dll}" lower)
        list(APPEND imported "${lower}")
        if(lower IN_LIST system_dlls)
            continue()
        endif()
        # Windows compares DLL names without regard to case.
        file(GLOB beside "${folder}/*")
        set(shipped FALSE)
        foreach(file IN LISTS beside)
            get_filename_component(name "${file}" NAME)
            string(TOLOWER "${name}" name)
            if(name STREQUAL lower)
                set(shipped TRUE)
            endif()
        endforeach()
        if(NOT shipped)
            file(RELATIVE_PATH shown "${DIR}" "${module}")
            string(APPEND failures "\n  ${shown} needs ${dll}, which neither Windows nor the package provides")
        endif()
    endforeach()
endforeach()

foreach(dll IN LISTS SHIPPED_DLLS)
    string(TOLOWER "${dll}" lower)
    if(NOT lower IN_LIST imported)
        string(APPEND failures "\n  no module imports ${dll}, which the package must ship as a DLL of its own")
    endif()
endforeach()

list(LENGTH modules count)
if(failures)
    message(FATAL_ERROR "${DIR}:${failures}")
endif()
set(shipped "")
if(SHIPPED_DLLS)
    list(JOIN SHIPPED_DLLS ", " shipped)
    set(shipped "; the third-party DLLs ${shipped} are shipped and imported")
endif()
message(STATUS "${DIR}: the imports of ${count} modules are all shipped or part of Windows"
    "${shipped}")
