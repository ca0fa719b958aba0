# HOOK_CHAIN_SANITIZER=address builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; =thread with ThreadSanitizer. Any report fails the test that made it.
# Instrumented code is compiled at -O1, as the sanitizers' authors advise: reports keep their
# frames, and GCC compiles the instrumented code about a third faster than at -O2. Its debug
# information is line tables only (-g1): a report names files and lines, never variables, and the
# instrumented files compile in about 0.6 of the time they take with full -g.
set(HOOK_CHAIN_SANITIZER "none" CACHE STRING "none, address (with undefined) or thread")
set_property(CACHE HOOK_CHAIN_SANITIZER PROPERTY STRINGS none address thread)

if(NOT HOOK_CHAIN_SANITIZER STREQUAL "none")
    add_compile_options(-O1 -g1)  # after the build type's -O2 -g, so they win
endif()
if(HOOK_CHAIN_SANITIZER STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
    # Instrumented, libstdc++'s <regex> makes GCC 12 warn of a std::function "maybe used
    # uninitialized" in its own headers, a false positive; the normal build keeps the warning.
    add_compile_options(-Wno-maybe-uninitialized)
elseif(HOOK_CHAIN_SANITIZER STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT HOOK_CHAIN_SANITIZER STREQUAL "none")
    message(FATAL_ERROR "HOOK_CHAIN_SANITIZER must be none, address or thread, not '${HOOK_CHAIN_SANITIZER}'")
endif()
