# Fails unless the module's dynamic symbol table defines exactly the nine export names.
# Run with -DMODULE=<path of the module>.
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${MODULE}")
endif()

set(expected CreateDevice DeleteDevice GetDeviceDescription GetDeviceInterfaceVersion
             GetDeviceName GetDeviceType GetModuleVersion GetNumberOfDevices InitializeModuleData)

string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(found "")
foreach(line ${lines})
    # Version nodes (type A) are not symbols of the code.
    if(line MATCHES " A [^ ]+$")
        continue()
    endif()
    string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" symbol "${line}")
    list(FIND expected ${symbol} index)
    if(index EQUAL -1)
        message(FATAL_ERROR "unexpected export: ${line}")
    endif()
    list(APPEND found ${symbol})
endforeach()
list(SORT found)
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "The module exports\n  ${found}\ninstead of\n  ${expected}")
endif()
message(STATUS "The module exports exactly: ${found}")
