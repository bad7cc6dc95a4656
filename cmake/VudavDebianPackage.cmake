# The Debian package of the /usr install tree (the deb preset: prefix /usr,
# no RPATH, Debian's hardening flags), made by the "package" target:
# package/vudavarezur_<version>_amd64.deb. Beside the install tree it holds,
# in share/doc/vudavarezur/, the machine-readable copyright file (from
# LICENSE), changelog.gz (this version's entry of CHANGELOG.md) and
# THIRD-PARTY.txt, and the man page vudavarezur.1 (help2man from --help).
# Depends comes from dpkg-shlibdeps, the shlibs file from the SONAMEs.
set(VUDAV_DEB_MAINTAINER "kav_ColorCorrection authors <kav-colorcorrection@example.org>"
    CACHE STRING "The Maintainer of the Debian package: name <address>")
set(vudav_deb_docdir ${CMAKE_INSTALL_DATADIR}/doc/vudavarezur)
set(vudav_deb_dir ${CMAKE_BINARY_DIR}/debian)

# copyright: LICENSE's copyright holder and permission notice.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE vudav_licence_text)
if(NOT vudav_licence_text MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "LICENSE has no copyright line")
endif()
set(vudav_copyright ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" vudav_licence_text)
string(REPLACE "\n\n" "\n.\n" vudav_licence_text "${vudav_licence_text}")
string(REPLACE "\n" "\n " vudav_licence_text " ${vudav_licence_text}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${vudav_deb_dir}/copyright
    @ONLY)

# changelog.gz: the entry of this version in CHANGELOG.md, in Debian's form.
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md vudav_changes)
string(REPLACE "." "\\." vudav_version_regex ${PROJECT_VERSION})
if(NOT vudav_changes MATCHES
        "\n## \\[${vudav_version_regex}\\] - ([0-9-]+)\n\n(.*)$")
    message(FATAL_ERROR "CHANGELOG.md has no entry for version ${PROJECT_VERSION}")
endif()
set(vudav_release_date ${CMAKE_MATCH_1})
string(REGEX REPLACE "\n## .*$" "" vudav_changes "${CMAKE_MATCH_2}")
string(STRIP "${vudav_changes}" vudav_changes)
string(REGEX REPLACE "\n  ([^\n])" "\n    \\1" vudav_changes "\n${vudav_changes}")
string(REGEX REPLACE "\n- " "\n  * " vudav_changes "${vudav_changes}")
string(REGEX REPLACE "\n### ([^\n]*)" "\n  \\1:" vudav_changes "${vudav_changes}")
string(REGEX REPLACE "\n([^ \n])" "\n  \\1" vudav_changes "${vudav_changes}")
execute_process(COMMAND date -u -R -d ${vudav_release_date}
    OUTPUT_VARIABLE vudav_release_date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${vudav_deb_dir}/changelog "vudavarezur (${PROJECT_VERSION}) unstable; urgency=medium
${vudav_changes}

 -- ${VUDAV_DEB_MAINTAINER}  ${vudav_release_date}
")
execute_process(COMMAND gzip -9nf ${vudav_deb_dir}/changelog COMMAND_ERROR_IS_FATAL ANY)

# The man page, from the built program's --help and --version.
find_program(VUDAV_HELP2MAN help2man REQUIRED)
add_custom_command(OUTPUT ${vudav_deb_dir}/vudavarezur.1.gz
    COMMAND ${VUDAV_HELP2MAN} --no-info --section=1
            "--name=corrects the colour balance of photos with Lua scripts"
            --output=${vudav_deb_dir}/vudavarezur.1 $<TARGET_FILE:vudavarezur>
    COMMAND gzip -9nf ${vudav_deb_dir}/vudavarezur.1
    DEPENDS vudavarezur VERBATIM)
add_custom_target(vudav_man_page ALL DEPENDS ${vudav_deb_dir}/vudavarezur.1.gz)

install(FILES ${vudav_deb_dir}/copyright ${vudav_deb_dir}/changelog.gz
    DESTINATION ${vudav_deb_docdir})
install(FILES ${vudav_deb_dir}/vudavarezur.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
vudav_install_third_party_notice(${vudav_deb_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VUDAV_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vudavarezur runs Lua 5.1 scripts on photos (PNG, JPEG, TIFF, WebP, HEIC,
AVIF, JPEG XL and camera RAW files) with the kav_ColorCorrection plug-in,
whose script functions GetAutoColor and ColorCorrection estimate and correct
the colour balance of an image, one photo at a time or whole folders in
parallel, keeping the photos' metadata.
.
The package holds the program, the plug-in module, the image files library
with its headers, pkg-config files and CMake package for programs of one's
own, and example scripts.")
