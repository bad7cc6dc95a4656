# Writes OUTPUT, a header defining VUDAV_BUILD_DESCRIPTION: what
# `git describe --tags --always --dirty` says of SOURCE_DIR when it is a git
# checkout, else "". Rewrites the file only when that changes, so a build
# recompiles its one user only then.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -P VudavBuildDescription.cmake
set(description "")
find_program(GIT git)
if(GIT AND EXISTS ${SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --tags --always --dirty
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0)
        set(description ${out})
    endif()
endif()
set(text "#define VUDAV_BUILD_DESCRIPTION \"${description}\"\n")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
    file(WRITE ${OUTPUT} "${text}")
endif()
