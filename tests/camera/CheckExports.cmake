# Lists the module's defined dynamic symbols and compares them with the nine exports.
execute_process(COMMAND ${NM} -D --defined-only ${MODULE} OUTPUT_VARIABLE listing
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names)
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected CreateDevice DeleteDevice GetDeviceDescription GetDeviceInterfaceVersion
    GetDeviceName GetDeviceType GetModuleVersion GetNumberOfDevices InitializeModuleData)
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "The module exports\n  ${names}\ninstead of\n  ${expected}")
endif()
message(STATUS "The module exports exactly: ${names}")
