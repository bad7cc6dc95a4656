# The install tree: bin/vudavarezur, the plug-in module and the libraries in
# the library directory, every header under include/VudavArezur/ (included
# as <VudavArezur/...>), each installed beside its target's definition with
# vudav_install (VudavInstallTarget.cmake); and here a pkg-config file per
# library and the CMake package VudavArezur with imported targets:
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
    ${PROJECT_SOURCE_DIR}/examples/auto_color_opaque.lua
    ${PROJECT_SOURCE_DIR}/examples/auto_balance.lua
    ${PROJECT_SOURCE_DIR}/examples/chelsea.png
    ${PROJECT_SOURCE_DIR}/examples/coffee.jpg
    ${PROJECT_SOURCE_DIR}/examples/LICENSE.txt
    DESTINATION ${VUDAV_INSTALL_EXAMPLESDIR})
