# GoogleTest for the Windows build: compiled from the sources Debian's googletest package ships,
# since Debian has no Windows build of it.
#
# The targets get the names FindGTest gives, and GTest_DIR points at a small config file that
# reports them, so the tests' own find_package(GTest REQUIRED) works unchanged.
if(DEFINED BUILD_TESTING AND NOT BUILD_TESTING)
    return()
endif()

find_package(GTest QUIET)
if(GTest_FOUND)
    return()
endif()

set(BRENLO_GOOGLETEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources to build when no GoogleTest for the target is installed")
if(NOT EXISTS ${BRENLO_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest for Windows: install Debian's googletest package "
                        "(sources in /usr/src/googletest) or set BRENLO_GOOGLETEST_SOURCE_DIR.")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# Win32 threads inside GoogleTest itself; the tests may still use std::thread.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${BRENLO_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/_deps/googletest
                 EXCLUDE_FROM_ALL SYSTEM)

foreach(name gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${name})
        add_library(GTest::${name} ALIAS ${name})
    endif()
endforeach()

set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/gtest-config CACHE PATH "" FORCE)
