// The plain C functions between the two halves of this host's side of the MSVC ABI: the half
// built by clang for the MSVC ABI (MsvcHostFace.cpp) and the half built with the host
// (MsvcModuleDevice.cpp). Every object of the other half crosses as an opaque pointer, and no
// class crosses by value.
#pragma once

#include <cstddef>

#include "host/msvc/Operations.h"

extern "C" {

// ---- Built for the MSVC ABI (MsvcHostFace.cpp).

// The size of a host face; the host allocates its memory.
std::size_t BrenloMsvcHostFaceSize();
// Constructs in `memory` the face of this host's callback object `host`, which the module
// calls through the MSVC table and which passes `device` (this host's view of the module's
// device) as the calling device; returns the face as the module sees it.
void* BrenloMsvcHostFaceMake(void* memory, void* host, void* device);

// Calls the module's device `device` (MSVC ABI) through its table.
#define BRENLO_DECLARE(R, Name, Params, Args) \
    R BrenloMsvcDevice_##Name(void* device, BRENLO_UNPAREN Params);
#define BRENLO_DECLARE0(R, Name) R BrenloMsvcDevice_##Name(void* device);
BRENLO_DEVICE_OPERATIONS(BRENLO_DECLARE, BRENLO_DECLARE0)
BRENLO_CAMERA_OPERATIONS(BRENLO_DECLARE, BRENLO_DECLARE0)
#undef BRENLO_DECLARE
#undef BRENLO_DECLARE0
// Attaches a host face (or null) to the module's device.
void BrenloMsvcDevice_AttachHost(void* device, void* hostFace);

// ---- Built with the host (MsvcModuleDevice.cpp); each runs on the module's calling thread.

// Calls this host's callback object `host` with `caller` as the calling device. An exception
// the callback throws ends here: `*thrown` is set and the result is the boundary's failure value.
#define BRENLO_DECLARE(R, Name, Params, Args) \
    R BrenloHost_##Name(void* host, void* caller, int* thrown, BRENLO_UNPAREN Params) noexcept;
#define BRENLO_DECLARE0(R, Name) \
    R BrenloHost_##Name(void* host, void* caller, int* thrown) noexcept;
BRENLO_HOST_CALLBACK_OPERATIONS(BRENLO_DECLARE, BRENLO_DECLARE0)
#undef BRENLO_DECLARE
#undef BRENLO_DECLARE0
// HostCallback::CurrentTime of this host's callback object.
void BrenloHost_CurrentTime(void* host, DeviceTime* now, int* thrown) noexcept;

}  // extern "C"
