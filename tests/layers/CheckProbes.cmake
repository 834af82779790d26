# Builds the layer probes of tests/layers/CMakeLists.txt: each refused probe must fail because
# its header is not found, the allowed probe must build.
# cmake -DBUILD_DIR=... -DCONFIG=... -DREFUSED=<target>=<header>;... -DALLOWED=<target>
#       -P CheckProbes.cmake   (ALLOWED: a list of targets that must build)
function(build_probe target)
    set(config_args)
    if(CONFIG)
        set(config_args --config ${CONFIG})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target} ${config_args}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(status ${status} PARENT_SCOPE)
    set(output "${output}" PARENT_SCOPE)
endfunction()

set(failures 0)
foreach(entry IN LISTS REFUSED)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 target)
    list(GET parts 1 header)
    build_probe(${target})
    string(REPLACE "." "\\." pattern "${header}")
    # GCC: "X: No such file or directory"; clang: "'X' file not found"; MSVC: "Cannot open
    # include file: 'X'".
    if(status EQUAL 0)
        message(SEND_ERROR "a host-side source includes ${header} and builds; the layers leak")
        math(EXPR failures "${failures} + 1")
    elseif(NOT output MATCHES "${pattern}'?:? ?(No such file|file not found)|Cannot open include file: '${pattern}'")
        message(SEND_ERROR "the probe for ${header} failed, but not because the header is "
                           "out of reach:\n${output}")
        math(EXPR failures "${failures} + 1")
    else()
        message(STATUS "refused, as it must be: ${header}")
    endif()
endforeach()

# The host interface within a host-side source's reach, and host/ building on its own.
foreach(target IN LISTS ALLOWED)
    build_probe(${target})
    if(NOT status EQUAL 0)
        message(SEND_ERROR "${target}: the host interface is out of reach:\n${output}")
        math(EXPR failures "${failures} + 1")
    else()
        message(STATUS "reachable, as it must be: ${target}")
    endif()
endforeach()
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} layer check(s) failed")
endif()
