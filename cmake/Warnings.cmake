# Warning flags for Kelvane's own targets (JUCE's sources are not ours to keep warning-free).
function(kelvane_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(KELVANE_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
