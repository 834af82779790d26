// The device object the host receives from CreateDevice, in the C++ ABI the platform's hosts
// speak, and its end in DeleteDevice.
//
// On Linux that ABI is the platform's (Itanium), the module's own: the host gets the camera
// itself. On Windows the host is built by Visual C++ and calls the device through an operation
// table laid out by the MSVC x64 C++ ABI, which the module's compiler does not speak: the host
// gets the camera's MSVC-ABI face (module/msvc/MsvcFace.h, docs/windows.md).
#pragma once

#include <memory>

#include "host/Device.h"

#if defined(_WIN32)
#include "module/msvc/MsvcFace.h"
#endif

// Host thread. Takes the camera; what the host may call and later hand to DeleteHostDevice.
inline dev::Device* MakeHostDevice(std::unique_ptr<dev::Camera> camera) {
#if defined(_WIN32)
    return MakeMsvcFace(std::move(camera));
#else
    return camera.release();
#endif
}

// Host thread. Destroys a device MakeHostDevice made, with its camera; null is ignored.
inline void DeleteHostDevice(dev::Device* device) {
#if defined(_WIN32)
    DeleteMsvcFace(device);
#else
    delete device;
#endif
}
