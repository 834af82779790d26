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

// Ends a camera the host has deleted: `destroy(context)` destroys it with whatever holds it
// (its face on Windows), at once or, for a camera deleted from one of its own threads, once
// that thread is done with it. Runs on the thread of the host's delete.
using HostDeviceEnd = void (*)(dev::Camera& camera, void (*destroy)(void*), void* context);

// Destroys the camera at once.
inline void EndHostDeviceAtOnce(dev::Camera& /*camera*/, void (*destroy)(void*), void* context) {
    destroy(context);
}

// Host thread. Takes the camera; what the host may call and later delete, through
// DeleteHostDevice (or on Windows also with `delete` through the face's table), which ends the
// camera with `end`.
inline dev::Device* MakeHostDevice(std::unique_ptr<dev::Camera> camera,
                                   HostDeviceEnd end = EndHostDeviceAtOnce) {
#if defined(_WIN32)
    return MakeMsvcFace(std::move(camera), end);
#else
    static_cast<void>(end);  // given again to DeleteHostDevice
    return camera.release();
#endif
}

// Host thread, or a host callback on a thread of the camera. Ends a device MakeHostDevice made,
// with its camera, through `end` (the same as given to MakeHostDevice); null is ignored.
inline void DeleteHostDevice(dev::Device* device, HostDeviceEnd end = EndHostDeviceAtOnce) {
#if defined(_WIN32)
    static_cast<void>(end);  // the face keeps the one it was made with
    DeleteMsvcFace(device);
#else
    if (device == nullptr) return;
    end(
        *static_cast<dev::Camera*>(device),
        [](void* camera) { delete static_cast<dev::Device*>(camera); }, device);
#endif
}
