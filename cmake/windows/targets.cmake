# Windows forms of the project's targets, applied once all of them are defined:
#   BrCamD.dll            the simulated driver, its 31 operations exported by ordinal only;
#   dal_BrenloCamera.dll  the module, exporting the nine names, calling the driver by ordinal
#                         through an import library made from module/BrCamD-import.def;
#   windows.pe_tables     a test that reads both DLLs' export and import tables;
#   windows.brcam         a test that runs brcam.exe info, props, a snap to PGM and check --quick;
#   brenlo_wine_prefix    the wine prefix the tests run in, made before the first program.
#   (the MSVC-ABI boundary of the module and of the stand-in host: msvc-abi.cmake)
set(BRENLO_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/msvc-abi.cmake)

find_program(BRENLO_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool REQUIRED)
find_program(BRENLO_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump REQUIRED)

# The import library the vendor's own BrCamD.dll would come with: every operation by ordinal.
function(brenlo_windows_add_driver_import_library)
    set(def ${PROJECT_SOURCE_DIR}/module/BrCamD-import.def)
    set(lib ${PROJECT_BINARY_DIR}/windows/libBrCamD-ordinal.a)
    add_custom_command(
        OUTPUT ${lib}
        COMMAND ${BRENLO_DLLTOOL} --input-def ${def} --dllname BrCamD.dll --output-lib ${lib}
        DEPENDS ${def}
        COMMENT "Import library of BrCamD.dll by ordinal"
        VERBATIM)
    add_custom_target(brenlo_driver_import_library DEPENDS ${lib})
    add_library(brenlo_driver_by_ordinal INTERFACE)
    target_link_libraries(brenlo_driver_by_ordinal INTERFACE ${lib})
    add_dependencies(brenlo_driver_by_ordinal brenlo_driver_import_library)
endfunction()

# Links TARGET against the ordinal import library wherever it names the BrCamD target, so the
# module holds no link to the simulator's own import library.
function(brenlo_windows_link_driver_by_ordinal target)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(libraries ${target} ${property})
        if(libraries)
            list(TRANSFORM libraries REPLACE "^BrCamD$" brenlo_driver_by_ordinal)
            list(TRANSFORM libraries REPLACE "^\\$<LINK_ONLY:BrCamD>$"
                                             "$<LINK_ONLY:brenlo_driver_by_ordinal>")
            set_property(TARGET ${target} PROPERTY ${property} "${libraries}")
        endif()
    endforeach()
endfunction()

function(brenlo_windows_add_pe_tables_test)
    add_test(NAME windows.pe_tables
             COMMAND bash ${BRENLO_WINDOWS_DIR}/check-pe-tables ${BRENLO_OBJDUMP}
                     ${PROJECT_SOURCE_DIR}/driver/BrCamD.h
                     $<TARGET_FILE:dal_BrenloCamera> $<TARGET_FILE:BrCamD>
                     ${PROJECT_SOURCE_DIR}/module/BrCamD-import.def
                     ${PROJECT_SOURCE_DIR}/sim/BrCamD.def)
endfunction()

# Creating a wine prefix takes longer than GoogleTest's test discovery waits for a program, so
# the prefix is made once before any program of the project is built (and so run).
function(brenlo_windows_prepare_wine_before_programs)
    list(GET CMAKE_CROSSCOMPILING_EMULATOR -1 prefix)
    set(ready ${prefix}/brenlo-ready)
    add_custom_command(
        OUTPUT ${ready}
        COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd.exe /c exit
        COMMAND ${CMAKE_COMMAND} -E touch ${ready}
        COMMENT "Preparing the wine prefix"
        VERBATIM)
    add_custom_target(brenlo_wine_prefix DEPENDS ${ready})

    set(directories ${PROJECT_SOURCE_DIR})
    while(directories)
        list(POP_FRONT directories directory)
        get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${subdirectories})
        get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "EXECUTABLE")
                add_dependencies(${target} brenlo_wine_prefix)
            endif()
        endforeach()
    endwhile()
endfunction()

# brcam.exe as a person runs it: info, props, a snap to PGM and check --quick, under wine.
function(brenlo_windows_add_brcam_test)
    add_test(NAME windows.brcam
             COMMAND bash ${BRENLO_WINDOWS_DIR}/check-brcam ${CMAKE_CROSSCOMPILING_EMULATOR}
                     $<TARGET_FILE:brcam> ${PROJECT_BINARY_DIR}/windows)
endfunction()

function(brenlo_windows_adjust_targets)
    if(NOT TARGET BrCamD OR NOT TARGET dal_BrenloCamera)
        return()
    endif()
    set_target_properties(BrCamD dal_BrenloCamera PROPERTIES PREFIX "")
    target_sources(BrCamD PRIVATE ${PROJECT_SOURCE_DIR}/sim/BrCamD.def)
    target_sources(dal_BrenloCamera PRIVATE ${PROJECT_SOURCE_DIR}/module/dal_BrenloCamera.def)

    brenlo_windows_add_driver_import_library()
    brenlo_windows_link_driver_by_ordinal(brenlo_camera)
    brenlo_windows_link_driver_by_ordinal(dal_BrenloCamera)
    # The module no longer links the simulator, yet loads it at run time.
    add_dependencies(dal_BrenloCamera BrCamD)
    brenlo_windows_add_msvc_abi_libraries()
    brenlo_windows_link_msvc_abi()

    if(BUILD_TESTING)
        brenlo_windows_add_pe_tables_test()
        if(BRENLO_BUILD_TOOLS AND CMAKE_CROSSCOMPILING_EMULATOR)
            brenlo_windows_add_brcam_test()
        endif()
    endif()
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        brenlo_windows_prepare_wine_before_programs()
        if(BUILD_TESTING)
            brenlo_windows_add_msvc_host_test()
        endif()
    endif()
endfunction()
