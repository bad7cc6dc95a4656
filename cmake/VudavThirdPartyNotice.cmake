# vudav_install_third_party_notice(DIR): installs DIR/THIRD-PARTY.txt, the
# Debian packages whose libraries the Linux programs and libraries load, with
# their licences (tools/linux-third-party). It is written at install time,
# from what the build tree's files load, which the install tree's load too.
function(vudav_install_third_party_notice destination)
    find_program(VUDAV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
    set(files)
    foreach(target vudavarezur vudav-develop-raw kav_ColorCorrection vudav_imagefiles
            vudav_bitmap vudav_log vudav_platform vudav-codec-webp vudav-codec-heif
            vudav-codec-jxl vudav-codec-tiff)
        if(TARGET ${target})
            list(APPEND files "$<TARGET_FILE:${target}>")
        endif()
    endforeach()
    list(JOIN files "\" \"" files)
    install(CODE "
        set(notice \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/THIRD-PARTY.txt\")
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
        message(STATUS \"Writing: \${notice}\")
        execute_process(COMMAND \"${VUDAV_PYTHON3}\"
            \"${PROJECT_SOURCE_DIR}/tools/linux-third-party\" \"\${notice}\"
            \"${PROJECT_SOURCE_DIR}/packaging/linux/debian-licences.txt\" \"${files}\"
            COMMAND_ERROR_IS_FATAL ANY)")
endfunction()
