// Shared-library loading: dlopen on POSIX systems, LoadLibrary on Windows.
#include "tools/standin_host/SharedLibrary.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "tools/standin_host/LibraryFile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace standin {

namespace {

#ifdef _WIN32
std::string LastSystemError() {
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return message;
}
#endif

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string& path, std::string& error) {
    // A file that is there is checked first; a name the loader searches for, or a path that
    // names no file, is left to the loader, whose message says so.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path, ignored)) {
        const std::string problem = LibraryFileProblem(path);
        if (!problem.empty()) {
            error = problem;
            return nullptr;
        }
    }
#ifdef _WIN32
    void* handle = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (!handle) {
        error = LastSystemError();
        return nullptr;
    }
#else
    // RTLD_NOW surfaces unresolved symbols here rather than in the middle of a call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = reason ? reason : "unknown dlopen failure";
        return nullptr;
    }
#endif
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, path));
}

SharedLibrary::SharedLibrary(void* handle, std::string path)
    : handle(handle), path(std::move(path)) {}

SharedLibrary::~SharedLibrary() {
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

void* SharedLibrary::Symbol(const char* name) const {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

}  // namespace standin
