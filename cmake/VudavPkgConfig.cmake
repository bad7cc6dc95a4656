# A pkg-config file per installed library, relative to where it lies, so an
# unpacked package works wherever it is put:
#   pkg-config --cflags --libs vudavarezur-imagefiles vudavarezur-colorcorrection
# vudavarezur-headers has the engine headers alone; its variable
# flatincludedir is include/VudavArezur, for code that includes the engine's
# headers by their flat names.
file(RELATIVE_PATH vudav_pc_to_prefix
    ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" vudav_pc_to_prefix "${vudav_pc_to_prefix}")

# vudav_pkg_config(NAME description REQUIRES modules... LIBS flags...)
function(vudav_pkg_config name description)
    cmake_parse_arguments(PARSE_ARGV 2 pc "" "" "REQUIRES;LIBS")
    list(JOIN pc_REQUIRES ", " requires)
    list(JOIN pc_LIBS " " libs)
    set(text "prefix=\${pcfiledir}/${vudav_pc_to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}
flatincludedir=\${includedir}/VudavArezur

Name: ${name}
Description: ${description}
Version: ${PROJECT_VERSION}
Requires: ${requires}
Cflags: -I\${includedir}
")
    if(libs)
        string(APPEND text "Libs: -L\${libdir} ${libs}\n")
    endif()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc CONTENT "${text}")
    install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

set(vudav_pc_headers_requires ${VUDAV_LUA} log4cplus)
if(TARGET vudav_platform)
    vudav_pkg_config(vudavarezur-platform "The Win32 calls of the VudavArezur engine, off Windows"
        LIBS -lvudav_platform)
    list(APPEND vudav_pc_headers_requires vudavarezur-platform)
endif()
# The engine headers need Boost's headers too, which Debian installs on the
# default include path without a pkg-config file.
vudav_pkg_config(vudavarezur-headers "The VudavArezur engine headers"
    REQUIRES ${vudav_pc_headers_requires})
vudav_pkg_config(vudavarezur-bitmap "The VudavArezur bitmap library (BitmapBuffer)"
    REQUIRES vudavarezur-headers LIBS -lvudav_bitmap)
vudav_pkg_config(vudavarezur-log "The VudavArezur logging library (CommonLogger)"
    REQUIRES vudavarezur-headers LIBS -lvudav_log)
vudav_pkg_config(vudavarezur-imagefiles
    "Photo files (PNG, JPEG, TIFF, WebP, HEIC, AVIF, JPEG XL, camera RAW) and the LBitmap script API of the vudavarezur host"
    REQUIRES vudavarezur-bitmap vudavarezur-log LIBS -lvudav_imagefiles)
# The module has no "lib" prefix, so it is named by its file.
vudav_pkg_config(vudavarezur-colorcorrection
    "The kav_ColorCorrection plug-in module (CImageColor, register_in_engine)"
    REQUIRES vudavarezur-bitmap vudavarezur-log
    LIBS -l:$<TARGET_FILE_NAME:kav_ColorCorrection>)
