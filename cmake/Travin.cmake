# Shared build settings for our own targets.

# Warnings as errors on our code only (never on system headers).
function(travin_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Hardening of every ELF program and library of ours: stack protector,
# fortified C library calls (they need optimisation, and the sanitizers
# intercept the same calls, so not with them), relocations read-only after
# loading and every symbol bound at load time.
if(NOT WIN32)
    add_compile_options(-fstack-protector-strong)
    if(NOT TRAVIN_SANITIZE)
        set(_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
        add_compile_options($<${_optimised}:-U_FORTIFY_SOURCE> $<${_optimised}:-D_FORTIFY_SOURCE=2>)
    endif()
    add_link_options(LINKER:-z,relro,-z,now)
endif()

