# Third-party libraries as imported targets: vudav::lua, vudav::log4cplus and
# Boost's headers. On Linux Debian's packages provide them through
# pkg-config; the Windows build takes the ones that tools/build-windows-deps
# cross-built into its prefix.
find_package(Threads REQUIRED)

if(WIN32)
    # Static archives before import libraries: zlib and the image libraries
    # are linked into the programs, so no module needs a DLL that Windows
    # lacks (lua51 and log4cplus, which only have import libraries, are
    # shipped beside the programs).
    list(PREPEND CMAKE_FIND_LIBRARY_SUFFIXES .a)
    list(REMOVE_DUPLICATES CMAKE_FIND_LIBRARY_SUFFIXES)

    # pkg-config, where used, reads the Windows libraries' .pc files only.
    find_package(PkgConfig)

    # Lua 5.1 as lua51.dll; LUA_BUILD_AS_DLL makes its API dllimport.
    find_path(VUDAV_LUA_INCLUDE_DIR lua.hpp REQUIRED)
    find_library(VUDAV_LUA_IMPLIB NAMES lua51 REQUIRED)
    find_file(VUDAV_LUA_DLL lua51.dll PATH_SUFFIXES bin REQUIRED)
    add_library(vudav_lua SHARED IMPORTED)
    set_target_properties(vudav_lua PROPERTIES
        IMPORTED_IMPLIB "${VUDAV_LUA_IMPLIB}"
        IMPORTED_LOCATION "${VUDAV_LUA_DLL}"
        INTERFACE_INCLUDE_DIRECTORIES "${VUDAV_LUA_INCLUDE_DIR}"
        INTERFACE_COMPILE_DEFINITIONS LUA_BUILD_AS_DLL)
    add_library(vudav::lua ALIAS vudav_lua)

    find_package(log4cplus CONFIG REQUIRED)
    add_library(vudav::log4cplus ALIAS log4cplus::log4cplus)

    # Boost is header-only here: its headers sit in the prefix beside Lua's.
    find_path(VUDAV_BOOST_INCLUDE_DIR boost/version.hpp REQUIRED)
    add_library(Boost::headers INTERFACE IMPORTED)
    set_target_properties(Boost::headers PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${VUDAV_BOOST_INCLUDE_DIR}")

    # Programs find the DLLs beside themselves.
    get_target_property(VUDAV_LOG4CPLUS_DLL log4cplus::log4cplus IMPORTED_LOCATION_RELEASE)
    foreach(dll IN ITEMS "${VUDAV_LUA_DLL}" "${VUDAV_LOG4CPLUS_DLL}")
        file(COPY "${dll}" DESTINATION "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    endforeach()
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
    pkg_check_modules(LOG4CPLUS REQUIRED IMPORTED_TARGET log4cplus)
    find_package(Boost 1.70 REQUIRED)

    add_library(vudav::lua ALIAS PkgConfig::LUA51)
    add_library(vudav::log4cplus ALIAS PkgConfig::LOG4CPLUS)
endif()
