# Fails unless the module's dynamic symbol table defines the seven catalogue exports and
# nothing but the nine export names. Run with -DMODULE=<path of the module>.
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${MODULE}")
endif()

set(allowed InitializeModuleData CreateDevice DeleteDevice GetNumberOfDevices GetDeviceName
            GetDeviceType GetDeviceDescription GetModuleVersion GetDeviceInterfaceVersion)
set(required InitializeModuleData GetNumberOfDevices GetDeviceName GetDeviceType
             GetDeviceDescription GetModuleVersion GetDeviceInterfaceVersion)

string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(found "")
foreach(line ${lines})
    string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" symbol "${line}")
    string(REGEX MATCH "^[^ ]+ ([A-Za-z]) " kind "${line}")
    # Version nodes (type A) are not symbols of the code.
    if(line MATCHES " A [^ ]+$")
        continue()
    endif()
    list(FIND allowed ${symbol} index)
    if(index EQUAL -1)
        message(FATAL_ERROR "unexpected export: ${line}")
    endif()
    list(APPEND found ${symbol})
endforeach()
foreach(symbol ${required})
    list(FIND found ${symbol} index)
    if(index EQUAL -1)
        message(FATAL_ERROR "missing export: ${symbol}")
    endif()
endforeach()
list(LENGTH found count)
message(STATUS "exports: ${count} (${found})")
