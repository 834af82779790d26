// The one platform layer for loading a shared library and looking up its symbols.
#pragma once

#include <memory>
#include <string>

namespace standin {

// An open shared library; closed when the object is destroyed.
class SharedLibrary {
public:
    // Opens the file; on failure returns null and puts the reason into `error`: the system's,
    // or what is wrong with a file that is not a whole shared library (checked first, since
    // the loader would end the process on a truncated one).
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
