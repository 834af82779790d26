// The device factory: CreateDevice makes a camera for the exact name BRCam, DeleteDevice ends it.
#include <cstring>
#include <memory>

#include "camera/Camera.h"
#include "module/HostDevice.h"
#include "module/ModuleExports.h"

// The name is compared with its terminator, so neither a prefix nor a longer name matches.
dev::Device* CreateDevice(const char* name) {
    if (name == nullptr || std::strcmp(name, kDeviceName) != 0) return nullptr;
    // Exceptions never cross into the host: a camera that cannot be made is no camera.
    try {
        return MakeHostDevice(std::make_unique<Camera>(), Camera::EndForHost);
    } catch (...) {
        return nullptr;
    }
}

// Host thread, or a host callback on the camera's sequence thread (Camera::EndForHost).
void DeleteDevice(dev::Device* device) { DeleteHostDevice(device, Camera::EndForHost); }
