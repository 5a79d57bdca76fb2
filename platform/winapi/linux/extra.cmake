# The event log is read with libauparse, the Linux audit system's own parser; libaudit gives
# the record types' and each architecture's syscalls' numbers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(AUPARSE REQUIRED IMPORTED_TARGET auparse)
pkg_check_modules(LIBAUDIT REQUIRED IMPORTED_TARGET audit)
find_package(Threads REQUIRED)
target_link_libraries(winapi_linux PRIVATE PkgConfig::AUPARSE PkgConfig::LIBAUDIT Threads::Threads ${CMAKE_DL_LIBS})
