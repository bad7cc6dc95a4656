# Third-party libraries as imported targets: vudav::lua, vudav::log4cplus and
# Boost's headers. Debian's packages provide them through pkg-config.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
pkg_check_modules(LOG4CPLUS REQUIRED IMPORTED_TARGET log4cplus)
find_package(Boost 1.70 REQUIRED)
find_package(Threads REQUIRED)

add_library(vudav::lua ALIAS PkgConfig::LUA51)
add_library(vudav::log4cplus ALIAS PkgConfig::LOG4CPLUS)
