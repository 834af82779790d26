# nlohmann-json for the Windows build: the header-only library of Debian's nlohmann-json3-dev,
# reached through a folder of its own so that no other header of the build machine joins the
# include path.
if(TARGET nlohmann_json::nlohmann_json)
    return()
endif()
find_package(nlohmann_json 3 CONFIG QUIET)
if(nlohmann_json_FOUND OR NOT EXISTS /usr/include/nlohmann/json.hpp)
    return()
endif()

set(include_dir ${PROJECT_BINARY_DIR}/windows/include)
file(MAKE_DIRECTORY ${include_dir})
file(CREATE_LINK /usr/include/nlohmann ${include_dir}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
unset(include_dir)
