# The layers, as the build holds them. No target has the repository root on its include path:
# a library names the folders it owns with brenlo_export_headers, and a target reaches a header
# only through the libraries it links. Includes keep their repository-relative spelling
# ("tools/standin_host/Module.h"), so a header that a target may not see is simply not found.
#
# Each exported header is reached through a one-line forwarding header in
# <build>/layers/<target>/<folder>/, and only that folder goes on the include path: the real
# header keeps its one path (so #pragma once and the compiler's messages name the source file)
# and no symbolic links are needed. A header added to an exported folder is picked up at the
# next build.
#
# What crosses between the module's side and the host's side is host/ (which includes nothing
# of either side; its time type is also reached by its fixed path device/DeviceTime.h) and
# driver/; see docs/architecture.md.

# brenlo_export_headers(<target> [FOLDERS <folder>...] [FILES <header>...] [PRIVATE])
#   FOLDERS: every *.h directly in each folder (relative to the repository root).
#   FILES:   single headers (relative to the repository root).
#   PRIVATE: for the target's own sources only (executables, the Python extension, tests).
# Otherwise the headers are for the target and everything that links it (INTERFACE for an
# interface library).
function(brenlo_export_headers target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "PRIVATE" "" "FOLDERS;FILES")
    set(headers ${arg_FILES})
    foreach(folder IN LISTS arg_FOLDERS)
        file(GLOB found CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
             ${PROJECT_SOURCE_DIR}/${folder}/*.h)
        if(NOT found)
            message(FATAL_ERROR "brenlo_export_headers(${target}): no headers in ${folder}/")
        endif()
        list(APPEND headers ${found})
    endforeach()

    set(root ${PROJECT_BINARY_DIR}/layers/${target})
    if(arg_PRIVATE)
        set(root ${root}.private)
    endif()
    foreach(header IN LISTS headers)
        if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${header})
            message(FATAL_ERROR "brenlo_export_headers(${target}): no file ${header}")
        endif()
        set(content "// Made by cmake/Layers.cmake: ${target} exports ${header}.\n"
                    "#pragma once\n#include \"${PROJECT_SOURCE_DIR}/${header}\"\n")
        string(JOIN "" content ${content})
        # Written only when it changes, so that a configure run rebuilds nothing.
        set(forward ${root}/${header})
        if(EXISTS ${forward})
            file(READ ${forward} old)
        else()
            set(old "")
        endif()
        if(NOT old STREQUAL content)
            file(WRITE ${forward} "${content}")
        endif()
    endforeach()

    # Forwarders of headers no longer exported go, so that they cannot be reached any more.
    file(GLOB_RECURSE existing RELATIVE ${root} ${root}/*)
    list(REMOVE_ITEM existing ${headers})
    foreach(stale IN LISTS existing)
        file(REMOVE ${root}/${stale})
    endforeach()

    get_target_property(type ${target} TYPE)
    if(arg_PRIVATE)
        set(scope PRIVATE)
    elseif(type STREQUAL "INTERFACE_LIBRARY")
        set(scope INTERFACE)
    else()
        set(scope PUBLIC)
    endif()
    target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
    # The headers are C++17: whatever includes them compiles as C++17 too.
    if(NOT arg_PRIVATE)
        target_compile_features(${target} ${scope} cxx_std_17)
    endif()
endfunction()
