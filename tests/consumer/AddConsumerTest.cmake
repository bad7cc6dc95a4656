# The consumer test: cmake --install into the build tree, then an outside
# project built against it with find_package(VudavArezur).
add_test(NAME install.consumer
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DGENERATOR=${CMAKE_GENERATOR}
            -DIMAGE_IO=${VUDAV_HOST_IMAGE_IO} -P ${CMAKE_CURRENT_LIST_DIR}/RunConsumerTest.cmake)
set_tests_properties(install.consumer PROPERTIES TIMEOUT 300)
