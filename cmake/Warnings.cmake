# SPDX-License-Identifier: MIT
# Applied per target so that third-party code we build (if any) is not held to our flags.
function(glimmerpane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(GLIMMERPANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
