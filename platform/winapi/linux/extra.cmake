# The event log is read with libauparse, the Linux audit system's own parser.
find_package(PkgConfig REQUIRED)
pkg_check_modules(AUPARSE REQUIRED IMPORTED_TARGET auparse)
find_package(Threads REQUIRED)
target_link_libraries(winapi_linux PRIVATE PkgConfig::AUPARSE Threads::Threads ${CMAKE_DL_LIBS})
