# Shared build settings for our own targets.

# Warnings as errors on our code only (never on system headers).
function(travin_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
