// The module's version and catalogue exports.
#include <algorithm>
#include <cstring>

#include "camera/CameraProperties.h"
#include "module/DeviceCatalogue.h"
#include "module/ModuleExports.h"

// Answers queries from the shared catalogue with a bool for success and results in the caller's
// buffers; lookups fail until InitializeModuleData has run.
void InitializeModuleData() {
    RegisterCatalogueEntry(kDeviceName, kCameraDeviceType, kCatalogueDescription);
}

unsigned GetNumberOfDevices() { return static_cast<unsigned>(ModuleCatalogue().Size()); }

bool GetDeviceName(unsigned index, char* name, unsigned bufLen) {
    const CatalogueEntry* entry = ModuleCatalogue().At(index);
    if (!entry || !name) return false;
    // A name is never cut: it is copied only together with its terminator.
    if (entry->name.size() >= bufLen) return false;
    // BRCam has 5 characters, so a bufLen of 5 was refused above and 6 takes all 6 bytes.
    std::memcpy(name, entry->name.c_str(), entry->name.size() + 1);
    return true;
}

bool GetDeviceType(const char* name, int* type) {
    if (!type) return false;
    // Find takes a std::string, which must not be built from a null pointer.
    const CatalogueEntry* entry = name ? ModuleCatalogue().Find(name) : nullptr;
    *type = entry ? entry->type : 0;
    return entry != nullptr;
}

bool GetDeviceDescription(const char* name, char* description, unsigned bufLen) {
    const CatalogueEntry* entry = name ? ModuleCatalogue().Find(name) : nullptr;
    if (!entry || !description || bufLen == 0) return false;
    // bufLen is at least 1 here, so the subtraction cannot wrap; bufLen 4 keeps at most 3 bytes,
    // terminator at index 3.
    const size_t length = std::min<size_t>(entry->description.size(), bufLen - 1);
    std::memcpy(description, entry->description.data(), length);
    description[length] = '\0';
    return true;
}

int GetModuleVersion() { return kModuleVersion; }

int GetDeviceInterfaceVersion() { return kDeviceInterfaceVersion; }
