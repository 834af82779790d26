// The module's nine exported functions, by their plain names.
#pragma once

#include "host/Device.h"
#include "host/HostProtocol.h"

#if defined(_WIN32)
#define BRENLO_MODULE_EXPORT __declspec(dllexport)
#else
#define BRENLO_MODULE_EXPORT __attribute__((visibility("default")))
#endif

// The module's version; the interface version it was built against is kDeviceInterfaceVersion
// (host/HostProtocol.h).
constexpr int kModuleVersion = 10;

extern "C" {

// Registers the module's one device in the catalogue; repeated calls change nothing.
BRENLO_MODULE_EXPORT void InitializeModuleData();

// Creates a camera for exactly the name BRCam, without consulting the catalogue (null for a
// null or any other name), and destroys a device made by CreateDevice (null is ignored).
BRENLO_MODULE_EXPORT dev::Device* CreateDevice(const char* name);
BRENLO_MODULE_EXPORT void DeleteDevice(dev::Device* device);

// Number of catalogue entries: 0 before InitializeModuleData, 1 after it.
BRENLO_MODULE_EXPORT unsigned GetNumberOfDevices();

// Copies the name of entry `index` with its terminator when it fits in bufLen bytes; false
// (buffer untouched) for an index out of range, a name that does not fit or a null buffer.
BRENLO_MODULE_EXPORT bool GetDeviceName(unsigned index, char* name, unsigned bufLen);

// The type of the named entry; false with *type = 0 for a name not in the catalogue (a null
// name is such a name). A null `type` gives false.
BRENLO_MODULE_EXPORT bool GetDeviceType(const char* name, int* type);

// The description of the named entry, cut to bufLen - 1 bytes and terminated. False, buffer
// untouched, for a name not in the catalogue, a null name or buffer, or a bufLen of 0.
BRENLO_MODULE_EXPORT bool GetDeviceDescription(const char* name, char* description,
                                               unsigned bufLen);

BRENLO_MODULE_EXPORT int GetModuleVersion();
BRENLO_MODULE_EXPORT int GetDeviceInterfaceVersion();

}  // extern "C"
