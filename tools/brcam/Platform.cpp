// Operating-system services for brcam: POSIX, with a Windows branch.
#include "tools/brcam/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brcam {

std::string ExecutableDirectory() {
#ifdef _WIN32
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return "";
        if (length < path.size()) {
            const std::string file(path.data(), length);
            return file.substr(0, file.find_last_of("\\/"));
        }
        path.resize(path.size() * 2);
    }
#else
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return "";
    const std::string file(path.data(), static_cast<std::size_t>(length));
    return file.substr(0, file.find_last_of('/'));
#endif
}

bool FileExists(const std::string& path) {
#ifdef _WIN32
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
#endif
}

void SetEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

bool StandardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

bool KeepStandardDescriptorsOpen() {
#ifdef _WIN32
    // A process started without standard handles gets none at all; the C runtime then writes
    // nowhere, and files never take descriptors 0 to 2.
    return true;
#else
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1) continue;
        // open() returns the lowest free descriptor, which is this one.
        const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened == -1) return false;
        if (opened != descriptor) {
            close(opened);
            return false;
        }
    }
    return true;
#endif
}

}  // namespace brcam
