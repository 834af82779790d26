# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain; tests run under wine.
#
# The -posix compilers give std::thread and std::recursive_mutex; -static links the C++
# runtime and winpthreads into every executable and DLL, so they run under wine without
# copying runtime DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRENLO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRENLO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRENLO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRENLO_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${BRENLO_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${BRENLO_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${BRENLO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# Every test runs through wine in a private prefix inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../windows/wine-run ${CMAKE_BINARY_DIR}/wine)

# The Windows-only settings of the project's own targets live in one file, run right after
# the project() call of the top-level CMakeLists.txt (see docs/windows.md).
set(CMAKE_PROJECT_BrenloCamera_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/../windows/project.cmake)
