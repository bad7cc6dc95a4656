# Release packages of the install tree (CPack), made by the "package" target
# into package/ of the build tree, each with the project's LICENSE:
#   Windows  vudavarezur-<version>-windows-x86_64.zip: the programs with every
#            DLL they need, the examples, LICENSE, the licence texts of the
#            libraries in them (licenses/), THIRD-PARTY.txt and README.txt;
#   Linux    vudavarezur-<version>-linux-<cpu>.tar.gz: the relocatable install
#            tree (programs find their libraries relative to themselves),
#            README.txt and THIRD-PARTY.txt, the licences of the Debian
#            packages whose libraries it loads;
#   Debian   with VUDAV_DEBIAN_PACKAGE (the deb preset), for /usr:
#            vudavarezur_<version>_amd64.deb (VudavDebianPackage.cmake).
option(VUDAV_DEBIAN_PACKAGE "Package the install tree as a .deb for /usr" OFF)

include(${CMAKE_CURRENT_LIST_DIR}/VudavThirdPartyNotice.cmake)

if(WIN32)
    # The prefix's DLLs: Lua, log4cplus and the LGPL image libraries (libheif,
    # libde265, libraw); the other libraries are linked in.
    install(FILES ${VUDAV_PREFIX_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
    # tools/build-windows-deps keeps one folder per library it builds, with
    # its copyright file and licence record.
    install(DIRECTORY "${VUDAV_WINDOWS_PREFIX}/share/licenses/" DESTINATION licenses)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION .)
    # THIRD-PARTY.txt, from the records and what each installed module's
    # link map says went into it; after every other install rule.
    install(CODE "
        set(VUDAV_NOTICES_ROOT \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
        set(VUDAV_NOTICES_MAP_DIRS \"${VUDAV_LINK_MAPS};${VUDAV_WINDOWS_PREFIX}/share/link-maps\")
        set(VUDAV_NOTICES_OWN_DIRS \"${PROJECT_SOURCE_DIR};${PROJECT_BINARY_DIR}\")
        include(\"${PROJECT_SOURCE_DIR}/cmake/WriteThirdParty.cmake\")")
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
