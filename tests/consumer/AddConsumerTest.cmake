# The consumer test: cmake --install into the build tree, then an outside
# project built against it with find_package(VudavArezur) and with
# pkg-config.
add_test(NAME install.consumer
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DGENERATOR=${CMAKE_GENERATOR} -DPKG_CONFIG=${PKG_CONFIG_EXECUTABLE}
            -DSOVERSION=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
            -DCXX_COMPILER=${CMAKE_CXX_COMPILER} "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
            "-DEXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
            -DIMAGE_IO=${VUDAV_HOST_IMAGE_IO} -P ${CMAKE_CURRENT_LIST_DIR}/RunConsumerTest.cmake)
set_tests_properties(install.consumer PROPERTIES TIMEOUT 300)
