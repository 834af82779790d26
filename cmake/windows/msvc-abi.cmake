# The MSVC x64 C++ ABI at the module's boundary (docs/windows.md):
#   brenlo_msvc_face     the module's side: the camera's face that a Visual C++ host calls;
#                        linked into dal_BrenloCamera.dll and the stand-in modules of the tests;
#   brenlo_msvc_host     the stand-in host's side: a module's MSVC-ABI device as the host's
#                        mingw-w64 code calls it; linked into the stand-in host and the tests
#                        that link the module (their CreateDevice calls go through it);
#   windows.msvc_host.*  a host built for the MSVC ABI alone (clang, lld-link, msvcrt.dll as
#                        its only C runtime) that calls every operation of the camera through
#                        its table;
#   windows.msvc_objects a test that the objects built for the MSVC ABI need from outside
#                        their bridges exactly what MsvcRuntime.cpp gives, and of the C
#                        runtime's DLL only the functions listed below.
# The code facing the MSVC side is compiled by clang for x86_64-pc-windows-msvc, so the
# compiler lays out the tables from host/Device.h and host/HostCallback.h. It is compiled with
# type information, as Visual C++ compiles by default: a host may dynamic_cast or typeid the
# device it gets.

find_program(BRENLO_MSVC_CXX NAMES clang++ clang++-14 REQUIRED)
find_program(BRENLO_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(BRENLO_LLVM_NM NAMES llvm-nm llvm-nm-14 REQUIRED)
find_program(BRENLO_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
# The one C++ library header those objects reach (<cstdint>, through host/DeviceTime.h) is
# libc++'s, which knows the MSVC target; no library code is linked.
# Debian keeps those headers beside the compiler, in /usr/lib/llvm-N/include/c++/v1.
file(REAL_PATH ${BRENLO_MSVC_CXX} clang_path)
get_filename_component(clang_root ${clang_path} DIRECTORY)
find_path(BRENLO_MSVC_CXX_HEADERS NAMES cstdint
          PATHS ${clang_root}/../include/c++/v1 /usr/include/c++/v1
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
unset(clang_path)
unset(clang_root)

set(BRENLO_MSVC_CXX_FLAGS
    --target=x86_64-pc-windows-msvc -std=c++17 -O2
    -frtti -fno-threadsafe-statics
    -nostdinc++ -isystem ${BRENLO_MSVC_CXX_HEADERS} -D_LIBCPP_NO_AUTO_LINK
    -Wall -Wextra -Wpedantic)
if(BRENLO_WERROR)
    list(APPEND BRENLO_MSVC_CXX_FLAGS -Werror)
endif()

# What the objects built for the MSVC ABI call in the C runtime's DLL, msvcrt.dll, which every
# Windows has and which the module imports anyway: the dispatch of structured exceptions (the
# camera's face catches a host's C++ exception), the throw of a C++ exception (the stand-in
# host's face and the MSVC-ABI host throw from callbacks), the type-information casts and the
# call of a pure virtual operation (the MSVC-ABI host). The MSVC-ABI host imports these from
# msvcrt.dll through an import library made from this list.
set(BRENLO_MSVC_RUNTIME_IMPORTS
    __C_specific_handler _CxxThrowException __CxxFrameHandler3 __RTDynamicCast __RTtypeid
    _purecall ?raw_name@type_info@@QEBAPEBDXZ)

# Compiles SOURCE (relative to the project) for the MSVC ABI; VAR gets the object file. The
# object sees the headers the target USER sees (its INCLUDE_DIRECTORIES, or for an interface
# library its INTERFACE_INCLUDE_DIRECTORIES), as the layers allow (cmake/Layers.cmake). The
# object has no exceptions of its own unless `EXCEPTIONS` follows: those that throw need them.
function(brenlo_msvc_object var source user property)
    set(exceptions -fno-exceptions)
    if("EXCEPTIONS" IN_LIST ARGN)
        set(exceptions -fexceptions)
    endif()
    get_filename_component(name ${source} NAME_WE)
    set(object ${PROJECT_BINARY_DIR}/windows/msvc/${name}.obj)
    set(includes "$<TARGET_PROPERTY:${user},${property}>")
    add_custom_command(
        OUTPUT ${object}
        COMMAND ${BRENLO_MSVC_CXX} ${BRENLO_MSVC_CXX_FLAGS} ${exceptions}
                "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
                -MD -MF ${object}.d -c ${PROJECT_SOURCE_DIR}/${source} -o ${object}
        DEPENDS ${PROJECT_SOURCE_DIR}/${source}
        DEPFILE ${object}.d
        COMMENT "Compiling ${source} for the MSVC ABI"
        COMMAND_EXPAND_LISTS
        VERBATIM)
    set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    set(${var} ${object} PARENT_SCOPE)
endfunction()

function(brenlo_windows_add_msvc_abi_libraries)
    # The operation lists and the boundary's guard, for both sides: host/ is what crosses.
    add_library(brenlo_msvc_interface INTERFACE)
    brenlo_export_headers(brenlo_msvc_interface FOLDERS host/msvc)
    target_link_libraries(brenlo_msvc_interface INTERFACE brenlo_host_interface)

    add_library(brenlo_msvc_face STATIC ${PROJECT_SOURCE_DIR}/module/msvc/MsvcFace.cpp)
    brenlo_export_headers(brenlo_msvc_face FOLDERS module/msvc)
    target_link_libraries(brenlo_msvc_face PUBLIC brenlo_host_interface
                          PRIVATE brenlo_msvc_interface brenlo_options)

    add_library(brenlo_msvc_host STATIC ${PROJECT_SOURCE_DIR}/host/msvc/MsvcModuleDevice.cpp)
    target_link_libraries(brenlo_msvc_host PUBLIC brenlo_msvc_interface PRIVATE brenlo_options)

    brenlo_msvc_object(runtime host/msvc/MsvcRuntime.cpp brenlo_msvc_interface
                       INTERFACE_INCLUDE_DIRECTORIES)
    set(BRENLO_MSVC_RUNTIME_OBJECT ${runtime} PARENT_SCOPE)
    brenlo_msvc_object(camera_face module/msvc/MsvcCameraFace.cpp brenlo_msvc_face
                       INCLUDE_DIRECTORIES)
    brenlo_msvc_object(host_face host/msvc/MsvcHostFace.cpp brenlo_msvc_host INCLUDE_DIRECTORIES
                       EXCEPTIONS)
    set(BRENLO_MSVC_BRIDGE_OBJECTS ${camera_face} ${host_face} PARENT_SCOPE)
    target_sources(brenlo_msvc_face PRIVATE ${camera_face} ${runtime})
    target_sources(brenlo_msvc_host PRIVATE ${host_face} ${runtime})
endfunction()

# Every module of the build, the camera's and the tests' stand-ins, speaks the MSVC ABI.
function(brenlo_windows_link_msvc_abi)
    foreach(module dal_BrenloCamera tools_fake_module tools_wrong_version_module
                   tools_missing_export_module)
        if(TARGET ${module})
            target_link_libraries(${module} PRIVATE brenlo_msvc_face)
        endif()
    endforeach()
    if(TARGET standin_host)
        target_link_libraries(standin_host PRIVATE brenlo_msvc_host)
    endif()
    # Test programs that link the module reach its devices through brenlo_msvc_host too.
    if(TARGET brenlo_test_support)
        add_library(brenlo_linked_module_devices STATIC
                    ${PROJECT_SOURCE_DIR}/tests/windows/LinkedModuleDevices.cpp)
        target_link_libraries(brenlo_linked_module_devices PRIVATE brenlo_options
                              PUBLIC brenlo_msvc_host dal_BrenloCamera)
        target_link_options(brenlo_linked_module_devices INTERFACE
                            LINKER:--wrap=CreateDevice,--wrap=DeleteDevice)
        target_link_libraries(brenlo_test_support INTERFACE brenlo_linked_module_devices)
    endif()
endfunction()

# The MSVC-ABI host: one program per model, run under wine against the module in bin/.
function(brenlo_windows_add_msvc_host_test)
    brenlo_msvc_object(host_test tests/windows/MsvcHostTest.cpp brenlo_module_interface
                       INTERFACE_INCLUDE_DIRECTORIES EXCEPTIONS)
    set(runtime ${BRENLO_MSVC_RUNTIME_OBJECT})
    set(program ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/msvc_host_test.exe)
    set(kernel32 ${CMAKE_FIND_ROOT_PATH}/lib/libkernel32.a)
    # The import library of the C runtime functions the host calls, from the list above.
    set(msvcrt_def ${PROJECT_BINARY_DIR}/windows/msvc/msvcrt-imports.def)
    set(msvcrt_lib ${PROJECT_BINARY_DIR}/windows/msvc/msvcrt-imports.lib)
    list(JOIN BRENLO_MSVC_RUNTIME_IMPORTS "\n" imports)
    file(WRITE ${msvcrt_def} "LIBRARY msvcrt.dll\nEXPORTS\n${imports}\n")
    add_custom_command(
        OUTPUT ${msvcrt_lib}
        COMMAND ${BRENLO_LLVM_DLLTOOL} -m i386:x86-64 -d ${msvcrt_def} -l ${msvcrt_lib}
        DEPENDS ${msvcrt_def}
        COMMENT "Making the import library of msvcrt.dll for the MSVC-ABI host"
        VERBATIM)
    add_custom_command(
        OUTPUT ${program}
        COMMAND ${BRENLO_LLD_LINK} /nologo /nodefaultlib /subsystem:console /entry:HostMain
                /out:${program} ${host_test} ${runtime} ${kernel32} ${msvcrt_lib}
        DEPENDS ${host_test} ${runtime} ${msvcrt_lib}
        COMMENT "Linking the MSVC-ABI host msvc_host_test.exe"
        VERBATIM)
    add_custom_target(msvc_host_test ALL DEPENDS ${program})
    add_dependencies(msvc_host_test dal_BrenloCamera)
    if(TARGET brenlo_wine_prefix)
        add_dependencies(msvc_host_test brenlo_wine_prefix)
    endif()
    list(JOIN BRENLO_MSVC_RUNTIME_IMPORTS " " runtime_imports)
    add_test(NAME windows.msvc_objects
             COMMAND bash ${BRENLO_WINDOWS_DIR}/check-msvc-objects ${BRENLO_LLVM_NM} ${runtime}
                     "${runtime_imports}" ${BRENLO_MSVC_BRIDGE_OBJECTS} ${host_test})
    foreach(model mono color-roi)
        add_test(NAME windows.msvc_host.${model} COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${program})
        set_tests_properties(windows.msvc_host.${model} PROPERTIES
            ENVIRONMENT BRCAMD_MODEL=${model} TIMEOUT 120)
    endforeach()
endfunction()
