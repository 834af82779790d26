// The few operating-system services brcam needs beyond the standard library.
#pragma once

#include <string>

namespace brcam {

// The folder that holds the running executable, or "" when the system cannot tell.
std::string ExecutableDirectory();
bool FileExists(const std::string& path);
// Sets an environment variable for this process and the libraries it loads later.
void SetEnvironment(const std::string& name, const std::string& value);
bool StandardErrorIsTerminal();

}  // namespace brcam
