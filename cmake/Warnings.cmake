# vudav_warnings: the project's warning flags, linked PRIVATE by every target.
add_library(vudav_warnings INTERFACE)
if(MSVC)
    target_compile_options(vudav_warnings INTERFACE /W4 $<$<BOOL:${VUDAV_WARNINGS_AS_ERRORS}>:/WX>)
else()
    target_compile_options(vudav_warnings INTERFACE -Wall -Wextra
        $<$<BOOL:${VUDAV_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
