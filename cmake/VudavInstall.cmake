# The install tree: bin/vudavarezur, the plug-in module and the libraries in
# the library directory, every header under include/VudavArezur/ (included
# as <VudavArezur/...>), a pkg-config file per library and the CMake package
# VudavArezur with imported targets:
#   VudavArezur::Headers          the engine headers (LBitmap.h, OutputStuff.h, ...)
#   VudavArezur::FlatHeaders      include/VudavArezur itself, for code that
#                                 includes the engine's headers by flat name
#   VudavArezur::Bitmap           the bitmap library (BitmapBuffer)
#   VudavArezur::Log              the logging library (CommonLogger)
#   VudavArezur::ImageFiles       image files and the LBitmap script API
#   VudavArezur::ColorCorrection  the plug-in module (CImageColor, register_in_engine)
#   VudavArezur::vudavarezur      the reference host
include(CMakePackageConfigHelpers)

set(VUDAV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VudavArezur)

# Whoever includes the engine headers compiles Lua, log4cplus and Boost
# headers in along with them.
target_link_libraries(vudav_engine_headers INTERFACE vudav::lua vudav::log4cplus Boost::headers)

set_target_properties(vudav_engine_headers PROPERTIES EXPORT_NAME Headers)
set_target_properties(vudav_bitmap PROPERTIES EXPORT_NAME Bitmap INSTALL_RPATH "$ORIGIN")
set_target_properties(vudav_log PROPERTIES EXPORT_NAME Log INSTALL_RPATH "$ORIGIN")
set_target_properties(vudav_imagefiles PROPERTIES EXPORT_NAME ImageFiles INSTALL_RPATH "$ORIGIN")
set_target_properties(kav_ColorCorrection PROPERTIES EXPORT_NAME ColorCorrection
    INSTALL_RPATH "$ORIGIN")
set(vudav_installed_targets vudav_engine_headers vudav_bitmap vudav_log vudav_imagefiles
    kav_ColorCorrection vudavarezur)
set(vudav_versioned_libraries vudav_bitmap vudav_log vudav_imagefiles)
if(TARGET vudav_platform)
    set_target_properties(vudav_platform PROPERTIES EXPORT_NAME Platform)
    list(APPEND vudav_installed_targets vudav_platform)
    list(APPEND vudav_versioned_libraries vudav_platform)
endif()
# The libraries carry the project version; until 1.0 each minor version may
# change their interface, so the SONAME holds major and minor. The plug-in
# module keeps its bare file name, which the engine loads.
set_target_properties(${vudav_versioned_libraries} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})

install(TARGETS ${vudav_installed_targets}
    EXPORT VudavArezurTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

file(GLOB vudav_engine_header_files ${PROJECT_SOURCE_DIR}/VudavArezur/Include/*.h)
install(FILES ${vudav_engine_header_files}
    ${PROJECT_SOURCE_DIR}/host/include/VudavArezur/ImageFiles.h
    ${PROJECT_SOURCE_DIR}/host/ImageInfo.h
    ${PROJECT_SOURCE_DIR}/color_correction/CImageColor.h
    ${PROJECT_SOURCE_DIR}/color_correction/KavExport.h
    ${PROJECT_SOURCE_DIR}/color_correction/RegisterInEngine.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/VudavArezur)

# The CMake package finds Lua and log4cplus as Debian installs them; the
# Windows install tree carries the headers and import libraries without it.
if(NOT WIN32)
    install(EXPORT VudavArezurTargets
        NAMESPACE VudavArezur::
        DESTINATION ${VUDAV_INSTALL_CMAKEDIR})
    configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VudavArezurConfig.cmake.in
        ${CMAKE_BINARY_DIR}/VudavArezurConfig.cmake
        INSTALL_DESTINATION ${VUDAV_INSTALL_CMAKEDIR})
    write_basic_package_version_file(${CMAKE_BINARY_DIR}/VudavArezurConfigVersion.cmake
        COMPATIBILITY SameMinorVersion)
    install(FILES
        ${CMAKE_BINARY_DIR}/VudavArezurConfig.cmake
        ${CMAKE_BINARY_DIR}/VudavArezurConfigVersion.cmake
        DESTINATION ${VUDAV_INSTALL_CMAKEDIR})
    include(${CMAKE_CURRENT_LIST_DIR}/VudavPkgConfig.cmake)
endif()

# Windows users find the examples at the top of the unpacked package.
if(WIN32)
    set(VUDAV_INSTALL_EXAMPLESDIR examples)
else()
    set(VUDAV_INSTALL_EXAMPLESDIR ${CMAKE_INSTALL_DATADIR}/VudavArezur/examples)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/examples/auto_color.lua
    ${PROJECT_SOURCE_DIR}/examples/chelsea.png
    ${PROJECT_SOURCE_DIR}/examples/LICENSE.txt
    DESTINATION ${VUDAV_INSTALL_EXAMPLESDIR})
