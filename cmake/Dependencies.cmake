# Everything comes from Debian packages; scripts/deps.sh installs them.
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CLI11 2.1 REQUIRED)

# The spool connections ask for extended result codes at open time (SQLITE_OPEN_EXRESCODE).
if(SQLite3_VERSION VERSION_LESS 3.37)
    message(FATAL_ERROR "SQLite ${SQLite3_VERSION} is too old: 3.37 or later is needed "
                        "(SQLITE_OPEN_EXRESCODE). Install libsqlite3-dev from Debian 12 or later.")
endif()
