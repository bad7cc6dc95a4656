# Installs the build tree, builds the outside consumer and the embedder's
# page's minimal host against the install tree, with CMake and with
# pkg-config, and runs them, then runs the installed host on the installed
# example. With image files, the programs correct a JPEG with EXIF and XMP,
# which exiftool must find in what they save.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DGENERATOR=... -DIMAGE_IO=ON|OFF
#         -DPKG_CONFIG=... -DSOVERSION=major.minor [-DCXX_COMPILER=... -DCXX_FLAGS=... -DEXE_LINKER_FLAGS=...]
#         -P RunConsumerTest.cmake
cmake_minimum_required(VERSION 3.25)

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

# The libraries' SONAMEs carry the version; the plug-in module keeps the
# bare file name the engine loads, as a file of its own.
foreach(pair "libvudav_imagefiles.so;libvudav_imagefiles.so.${SOVERSION}"
        "libvudav_bitmap.so;libvudav_bitmap.so.${SOVERSION}" "kav_ColorCorrection.so;kav_ColorCorrection.so")
    list(GET pair 0 file)
    list(GET pair 1 soname)
    run("read ${file}" readelf -d ${prefix}/lib/${file})
    if(NOT output MATCHES "Library soname: \\[${soname}\\]")
        message(FATAL_ERROR "${file} has not the SONAME ${soname}:\n${output}")
    endif()
endforeach()
if(IS_SYMLINK ${prefix}/lib/kav_ColorCorrection.so)
    message(FATAL_ERROR "kav_ColorCorrection.so is a link, not the module")
endif()

# The minimal host, as the embedder's page shows it.
file(READ ${SOURCE_DIR}/docs/embedding.md page)
string(REGEX MATCH "<!-- minimal-host:begin -->\n```cpp\n(.*)```\n<!-- minimal-host:end -->"
    found "${page}")
if(NOT found)
    message(FATAL_ERROR "docs/embedding.md shows no minimal host")
endif()
file(MAKE_DIRECTORY ${consumer})
set(minimal_source ${consumer}/minimal_host.cpp)
file(WRITE ${minimal_source} "${CMAKE_MATCH_1}")

run("configure the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${consumer}
    -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DMINIMAL_HOST=${minimal_source} -DVUDAV_VERSION=${SOVERSION}
    # The build's own compiler and flags, so that a sanitizer build links.
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}")
run("build the consumer" ${CMAKE_COMMAND} --build ${consumer})

# The same two programs built with pkg-config alone.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run("pkg-config" ${PKG_CONFIG} --cflags --libs vudavarezur-imagefiles
    vudavarezur-colorcorrection)
string(STRIP "${output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run("pkg-config's flat include path" ${PKG_CONFIG} --variable=flatincludedir vudavarezur-headers)
string(STRIP "${output}" flat_dir)
separate_arguments(build_flags UNIX_COMMAND "${CXX_FLAGS} ${EXE_LINKER_FLAGS}")
foreach(program consumer minimal_host)
    if(program STREQUAL "consumer")
        set(source ${SOURCE_DIR}/tests/consumer/consumer.cpp
            ${SOURCE_DIR}/tests/consumer/flat_names.cpp -I${flat_dir})
    else()
        set(source ${minimal_source})
    endif()
    run("build ${program} with pkg-config" ${CXX_COMPILER} -std=c++17 ${build_flags} ${source}
        -o ${consumer}/${program}_pc ${pc_flags} -Wl,-rpath,${prefix}/lib)
endforeach()

# The page's own pkg-config command, as written, with the build's compiler
# and flags standing in for c++; its program must start with no library
# path set.
string(REGEX MATCH "<!-- pkg-config-build:begin -->\n(.*)<!-- pkg-config-build:end -->"
    found "${page}")
if(NOT found)
    message(FATAL_ERROR "docs/embedding.md shows no pkg-config command")
endif()
file(COPY_FILE ${minimal_source} ${consumer}/my_host.cpp)
file(WRITE ${consumer}/page_command.sh
    "c++() { \"\$CXX_COMPILER\" \$BUILD_FLAGS \"\$@\"; }\n${CMAKE_MATCH_1}")
set(ENV{CXX_COMPILER} ${CXX_COMPILER})
set(ENV{BUILD_FLAGS} "${CXX_FLAGS} ${EXE_LINKER_FLAGS}")
unset(ENV{LD_LIBRARY_PATH})
execute_process(COMMAND bash ${consumer}/page_command.sh WORKING_DIRECTORY ${consumer}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the page's pkg-config command failed (${status}):\n${out}\n${err}")
endif()

foreach(program consumer consumer_pc)
    run("run ${program}" ${consumer}/${program})
    if(NOT output MATCHES "consumer ok")
        message(FATAL_ERROR "${program} did not pass:\n${output}")
    endif()
    message(STATUS "${output}")
endforeach()

if(IMAGE_IO)
    find_program(EXIFTOOL exiftool REQUIRED)
    set(photo ${consumer}/photo.jpg)
    file(COPY_FILE ${SOURCE_DIR}/tests/host/data/gradient.jpg ${photo})
    run("tag the photo" ${EXIFTOOL} -q -overwrite_original -Artist=Embedder
        "-XMP-dc:Subject=consumer test" ${photo})
    foreach(program consumer consumer_pc minimal_host minimal_host_pc my_host)
        set(corrected ${consumer}/${program}.jpg)
        run("${program} on a photo" ${consumer}/${program} ${photo} ${corrected})
        if(NOT output MATCHES "(consumer ok|offsets -?[0-9]+ -?[0-9]+ -?[0-9]+)")
            message(FATAL_ERROR "${program} did not correct the photo:\n${output}")
        endif()
        run("read the tags" ${EXIFTOOL} -s3 -Artist -XMP-dc:Subject -FileType ${corrected})
        if(NOT output STREQUAL "Embedder\nconsumer test\nJPEG\n")
            message(FATAL_ERROR "${program} lost the photo's metadata:\n${output}")
        endif()
    endforeach()
endif()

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
