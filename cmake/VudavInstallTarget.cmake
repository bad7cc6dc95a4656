# vudav_install(target [VERSIONED] [HEADERS files...]): installs a target of
# the install tree beside where it is defined: into the export set of the
# CMake package VudavArezur (as VudavArezur::<EXPORT_NAME>), programs in the
# binary directory and libraries in the library directory, and its headers
# under include/VudavArezur/ (included as <VudavArezur/...>). VERSIONED
# libraries carry the project version; until 1.0 each minor version may
# change their interface, so the SONAME holds major and minor.
function(vudav_install target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "VERSIONED" "" "HEADERS")
    if(arg_VERSIONED)
        set_target_properties(${target} PROPERTIES
            VERSION ${PROJECT_VERSION}
            SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
    endif()
    install(TARGETS ${target}
        EXPORT VudavArezurTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    if(arg_HEADERS)
        install(FILES ${arg_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/VudavArezur)
    endif()
endfunction()
