# Third-party libraries as imported targets: vudav::lua, vudav::log4cplus and
# Boost's headers. On Linux Debian's packages provide them through
# pkg-config; the Windows build takes the ones that tools/build-windows-deps
# cross-built into its prefix.
find_package(Threads REQUIRED)

# The Lua the engine runs: Lua 5.1 itself, or LuaJIT (Linux only), which
# keeps Lua 5.1's C API.
set(vudav_lua_choices lua5.1 luajit)
set(VUDAV_LUA lua5.1 CACHE STRING "The Lua to build against: lua5.1 or luajit")
set_property(CACHE VUDAV_LUA PROPERTY STRINGS ${vudav_lua_choices})
if(NOT VUDAV_LUA IN_LIST vudav_lua_choices)
    message(FATAL_ERROR "VUDAV_LUA is '${VUDAV_LUA}'; use lua5.1 or luajit")
endif()
if(WIN32 AND NOT VUDAV_LUA STREQUAL "lua5.1")
    message(FATAL_ERROR "the Windows build runs Lua 5.1 only (VUDAV_LUA=lua5.1)")
endif()
# VUDAV_LUA names the pkg-config module; its imported target's prefix is
# written into the installed package too, so that its users find the same Lua.
if(VUDAV_LUA STREQUAL "luajit")
    set(VUDAV_LUA_PKG_PREFIX LUAJIT)
else()
    set(VUDAV_LUA_PKG_PREFIX LUA51)
endif()

if(WIN32)
    # Static archives before import libraries: zlib and the image libraries
    # are linked into the programs, so no module needs a DLL that Windows
    # lacks (the DLLs of the prefix, which only have import libraries, are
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

    # Programs find the DLLs beside themselves: Lua, log4cplus and the LGPL
    # image libraries, which are DLLs of their own so that they can be
    # replaced.
    file(GLOB VUDAV_PREFIX_DLLS "${VUDAV_WINDOWS_PREFIX}/bin/*.dll")
    foreach(dll IN LISTS VUDAV_PREFIX_DLLS)
        file(COPY "${dll}" DESTINATION "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    endforeach()

    # Each module's link map, which tells what went into it, for the
    # third-party notices and the licence check of the package.
    set(VUDAV_LINK_MAPS "${CMAKE_BINARY_DIR}/link-maps")
    file(MAKE_DIRECTORY "${VUDAV_LINK_MAPS}")
    add_link_options("LINKER:-Map,${VUDAV_LINK_MAPS}/$<TARGET_PROPERTY:NAME>.map")
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(${VUDAV_LUA_PKG_PREFIX} REQUIRED IMPORTED_TARGET ${VUDAV_LUA})
    pkg_check_modules(LOG4CPLUS REQUIRED IMPORTED_TARGET log4cplus)
    find_package(Boost 1.70 REQUIRED)

    add_library(vudav::lua ALIAS PkgConfig::${VUDAV_LUA_PKG_PREFIX})
    add_library(vudav::log4cplus ALIAS PkgConfig::LOG4CPLUS)
endif()
