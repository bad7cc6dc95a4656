# Release packages of the install tree (CPack), made by the "package" target
# into package/ of the build tree, each with the project's LICENSE:
#   Windows  vudavarezur-<version>-windows-x86_64.zip: the programs with every
#            DLL they need, the examples, the licence texts of the libraries
#            linked in (licenses/) and README.txt;
#   Linux    vudavarezur-<version>-linux-<cpu>.tar.gz: the relocatable install
#            tree (programs find their libraries relative to themselves),
#            README.txt and THIRD-PARTY.txt, the licences of the Debian
#            packages whose libraries it loads;
#   Debian   with VUDAV_DEBIAN_PACKAGE (the deb preset), for /usr:
#            vudavarezur_<version>_amd64.deb (VudavDebianPackage.cmake).
option(VUDAV_DEBIAN_PACKAGE "Package the install tree as a .deb for /usr" OFF)

include(${CMAKE_CURRENT_LIST_DIR}/VudavThirdPartyNotice.cmake)

if(WIN32)
    # Lua and log4cplus are DLLs; the other libraries are linked in.
    install(FILES "${VUDAV_LUA_DLL}" "${VUDAV_LOG4CPLUS_DLL}" DESTINATION ${CMAKE_INSTALL_BINDIR})
    # tools/build-windows-deps keeps one folder per library it builds.
    install(DIRECTORY "${VUDAV_WINDOWS_PREFIX}/share/licenses/" DESTINATION licenses)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(vudav_package_system windows-x86_64)
elseif(NOT VUDAV_DEBIAN_PACKAGE)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/README.txt DESTINATION .)
    vudav_install_third_party_notice(.)
    set(CPACK_GENERATOR TGZ)
    string(TOLOWER "linux-${CMAKE_SYSTEM_PROCESSOR}" vudav_package_system)
endif()
# The Debian package has the licence in its copyright file instead.
if(NOT VUDAV_DEBIAN_PACKAGE)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
endif()

set(CPACK_PACKAGE_NAME vudavarezur)
set(CPACK_PACKAGE_VENDOR VudavArezur)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "kav_ColorCorrection plug-in and the vudavarezur host")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME vudavarezur-${PROJECT_VERSION}-${vudav_package_system})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
if(VUDAV_DEBIAN_PACKAGE)
    include(${CMAKE_CURRENT_LIST_DIR}/VudavDebianPackage.cmake)
endif()
include(CPack)
