# Runs the host with the dynamic loader's binding trace and checks that every
# Lua API symbol of the plug-in binds to LuaJIT's library, none to Lua 5.1's.
#   cmake -DHOST=... -DPLUGIN=... -DSCRIPT=... -P CheckBindings.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=bindings
        ${HOST} --no-default-plugin --plugin ${PLUGIN} ${SCRIPT}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE trace)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the host failed (${status}):\n${out}\n${trace}")
endif()
get_filename_component(plugin_name ${PLUGIN} NAME)
string(REGEX MATCHALL "binding file [^\n]*${plugin_name} [^\n]* to [^\n]*`luaL?_[A-Za-z]+'"
    bindings "${trace}")
set(to_luajit 0)
foreach(binding IN LISTS bindings)
    if(binding MATCHES " to [^ ]*libluajit-5\\.1\\.so")
        math(EXPR to_luajit "${to_luajit} + 1")
    else()
        message(FATAL_ERROR "a Lua symbol of the plug-in binds elsewhere:\n${binding}")
    endif()
endforeach()
if(to_luajit EQUAL 0)
    message(FATAL_ERROR "no Lua symbol of the plug-in was bound; the trace:\n${trace}")
endif()
message(STATUS "${to_luajit} Lua API symbols of ${plugin_name} bind to LuaJIT's library")
