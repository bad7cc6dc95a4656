# Installs the build tree, builds the outside consumer against the install
# tree and runs it, then runs the installed host on the installed example.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DGENERATOR=... -DIMAGE_IO=ON|OFF
#         -P RunConsumerTest.cmake
set(prefix ${BUILD_DIR}/install-tree)
set(consumer ${BUILD_DIR}/consumer-build)
file(REMOVE_RECURSE ${prefix} ${consumer})

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
        ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
    endif()
    set(output "${out}${err}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run("configure the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${consumer}
    -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo)
run("build the consumer" ${CMAKE_COMMAND} --build ${consumer})
run("run the consumer" ${consumer}/consumer)
if(NOT output MATCHES "consumer ok")
    message(FATAL_ERROR "the consumer did not pass:\n${output}")
endif()
message(STATUS "${output}")

# The installed host finds the installed plug-in by itself.
if(NOT IMAGE_IO)
    return()
endif()
set(examples ${prefix}/share/VudavArezur/examples)
run("run the installed host" ${prefix}/bin/vudavarezur ${examples}/auto_color.lua
    ${examples}/chelsea.png ${consumer}/chelsea_auto.png)
if(NOT output MATCHES "registered - ColorCorrection plug-in.*offsets red -?[0-9]+"
   OR NOT EXISTS ${consumer}/chelsea_auto.png)
    message(FATAL_ERROR "the installed host did not correct the example:\n${output}")
endif()
message(STATUS "${output}")
