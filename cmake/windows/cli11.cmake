# CLI11 for the Windows build: the header-only library of Debian's libcli11-dev, reached through
# a folder of its own so that no other header of the build machine joins the include path.
if(TARGET CLI11::CLI11)
    return()
endif()
find_package(CLI11 CONFIG QUIET)
if(CLI11_FOUND OR NOT EXISTS /usr/include/CLI/CLI.hpp)
    return()
endif()

set(include_dir ${PROJECT_BINARY_DIR}/windows/include)
file(MAKE_DIRECTORY ${include_dir})
file(CREATE_LINK /usr/include/CLI ${include_dir}/CLI SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
unset(include_dir)
