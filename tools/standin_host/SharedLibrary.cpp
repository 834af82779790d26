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

// The DLLs the library `path` imports that cannot be found from this program, ", "-separated:
// Windows looks for a library's DLLs beside the program and on PATH, not beside the library.
// Maps the file without resolving its imports, then looks each name up as the loader would.
std::string MissingDependencies(const std::string& path) {
    const HMODULE image = LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!image) return "";
    const auto* base = reinterpret_cast<const unsigned char*>(image);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::string missing;
    if (imports.VirtualAddress != 0) {
        for (const auto* entry =
                 reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             entry->Name != 0; ++entry) {
            const char* name = reinterpret_cast<const char*>(base + entry->Name);
            if (GetModuleHandleA(name)) continue;
            if (const HMODULE found = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
                FreeLibrary(found);
                continue;
            }
            missing += (missing.empty() ? "" : ", ") + std::string(name);
        }
    }
    FreeLibrary(image);
    return missing;
}

// The folder of the running program.
std::string ProgramFolder() {
    char file[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, file, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return "";
    return std::filesystem::path(std::string(file, length)).parent_path().string();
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
        const bool dependencyMissing = GetLastError() == ERROR_MOD_NOT_FOUND;
        error = LastSystemError();
        // "Module not found." for a file that is there is about a DLL it needs.
        if (dependencyMissing && std::filesystem::is_regular_file(path, ignored)) {
            const std::string missing = MissingDependencies(path);
            const std::string where = "beside the program (" + ProgramFolder() +
                                      ") or on PATH; Windows does not look beside the module";
            error = (missing.empty() ? "a DLL it needs was not found " + where
                                     : missing + ", which it needs, was not found " + where) +
                    " (" + error + ")";
        }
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
