# Windows-only settings of the project's targets, kept apart from the shared CMakeLists files.
#
# The toolchain file runs this right after the top-level project() call. What must exist
# before the subdirectories are read (output folder, GoogleTest, CLI11, nlohmann-json) is set
# up at once; what changes the project's own targets runs when the top-level CMakeLists.txt
# is finished, so no other CMakeLists.txt carries Windows logic.
if(NOT WIN32)
    return()
endif()

# DLLs are found beside the program that loads them, so every program and DLL goes to one
# folder.
if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/googletest.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/cli11.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/nlohmann-json.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL brenlo_windows_adjust_targets)
