# `cmake --install` and CPack: the three suite programs, the bundled kez under a name no user's kez
# has (hook_chain_reference_kez), and the documents, so the suite ships as a tool that tests any
# kez with --kez. The programs installed are built for it (hook_chain_installed_suite_program):
# without --kez or HOOK_CHAIN_KEZ they test the reference kez installed beside them, never a kez
# of the build directory, whoever may own that path by then. A kez repository that adds the suite keeps its own install rules: the suite
# installs nothing there unless HOOK_CHAIN_INSTALL is set.
option(HOOK_CHAIN_INSTALL "Install the suite programs and the reference kez" ${PROJECT_IS_TOP_LEVEL})
if(NOT HOOK_CHAIN_INSTALL)
    return()
endif()
include(GNUInstallDirs)

set(installed_programs hook_chain kez_contract)
if(TARGET kez_explore)
    list(APPEND installed_programs kez_explore)
endif()
set(installed_targets)
foreach(program IN LISTS installed_programs)
    hook_chain_installed_suite_program(${program})
    list(APPEND installed_targets ${program}_installed)
endforeach()
install(TARGETS ${installed_targets} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS $<TARGET_FILE:hook_chain_bundled_kez> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME hook_chain_reference_kez${CMAKE_EXECUTABLE_SUFFIX})
# The README links the documents in docs/ by relative paths, so they keep that place.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md")

# Debian package names take no underscore.
set(CPACK_PACKAGE_NAME hook-chain)
set(CPACK_PACKAGE_VENDOR "hook_chain")
set(CPACK_PACKAGE_CONTACT "hook_chain maintainers <hook_chain@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "End-to-end test suite for kez, with a reference kez")
set(CPACK_PACKAGE_DESCRIPTION
    "hook_chain, kez_contract and kez_explore test a kez executable (--kez PATH) in a private "
    "sandbox home per case; hook_chain_reference_kez is the small kez they are built against.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The reference kez links SQLite and the C++ runtime dynamically, as do the suite programs unless
# HOOK_CHAIN_STATIC_SUITE carries them inside. dpkg-shlibdeps (dpkg-dev) finds the libraries and
# their versions; the spool needs SQLite 3.37 whatever the symbols say (SQLITE_OPEN_EXRESCODE).
find_program(HOOK_CHAIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(HOOK_CHAIN_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsqlite3-0 (>= 3.37)")
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libsqlite3-0 (>= 3.37)")
endif()
# The packages ship the programs without their debug information.
set(CPACK_STRIP_FILES ON)
include(CPack)
