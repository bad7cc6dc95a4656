# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain (posix
# threads). Programs run under wine through tools/wine-run. Libraries built
# for Windows (Lua, log4cplus, GoogleTest) are looked up in the prefix that
# tools/build-windows-deps fills, by default outside the source tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VUDAV_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VUDAV_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VUDAV_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VUDAV_MINGW_TRIPLET}-windres)
find_program(VUDAV_MINGW_OBJDUMP NAMES ${VUDAV_MINGW_TRIPLET}-objdump)

if(NOT DEFINED VUDAV_WINDOWS_PREFIX)
    if(DEFINED ENV{VUDAV_WINDOWS_PREFIX})
        set(VUDAV_WINDOWS_PREFIX "$ENV{VUDAV_WINDOWS_PREFIX}")
    elseif(DEFINED ENV{VUDAV_WINDOWS_CACHE})
        set(VUDAV_WINDOWS_PREFIX "$ENV{VUDAV_WINDOWS_CACHE}/prefix")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
        set(VUDAV_WINDOWS_PREFIX "$ENV{XDG_CACHE_HOME}/vudav-windows/prefix")
    else()
        set(VUDAV_WINDOWS_PREFIX "$ENV{HOME}/.cache/vudav-windows/prefix")
    endif()
    set(VUDAV_WINDOWS_PREFIX "${VUDAV_WINDOWS_PREFIX}" CACHE PATH "Prefix of the Windows libraries")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VUDAV_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VUDAV_MINGW_TRIPLET} ${VUDAV_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the .pc files of libraries built for Windows.
set(ENV{PKG_CONFIG_LIBDIR} "${VUDAV_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${VUDAV_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# zlib is linked in as well (mingw's libz.a, not its zlib1.dll import
# library), so no module needs a DLL that Windows lacks.
set(ZLIB_USE_STATIC_LIBS ON)

# The MinGW runtime (libgcc, libstdc++, winpthread) goes into every module,
# so the programs need no DLL from the toolchain at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs (and GoogleTest's discovery) run under wine.
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../tools/wine-run"
    ABSOLUTE)
