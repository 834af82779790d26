// The one platform layer for loading a shared library and looking up its symbols.
#pragma once

#include <memory>
#include <string>

namespace standin {

// An open shared library; closed when the object is destroyed.
class SharedLibrary {
public:
    // Opens the file; on failure returns null and puts the system's reason into `error`.
    static std::unique_ptr<SharedLibrary> Open(const std::string& path, std::string& error);

    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of an exported symbol, or null when the library does not export it.
    void* Symbol(const char* name) const;

    const std::string& Path() const { return path; }

private:
    SharedLibrary(void* handle, std::string path);

    void* handle;
    std::string path;
};

}  // namespace standin
