// The plain C functions between the two halves of the camera's MSVC-ABI face: the half built by
// clang for the MSVC ABI (MsvcCameraFace.cpp) and the half built with the module (MsvcFace.cpp).
// Both compilers agree on C functions of the Windows x64 calling convention; every object of the
// other half crosses as an opaque pointer, and no class crosses by value.
#pragma once

#include <cstddef>

#include "host/msvc/Operations.h"

extern "C" {

// ---- Built for the MSVC ABI (MsvcCameraFace.cpp).

// The size of a face; the module allocates its memory.
std::size_t BrenloMsvcFaceSize();
// Constructs a face in `memory` for the module's camera `faced`; returns the face as the host
// sees it (a dev::Device of the MSVC ABI).
void* BrenloMsvcFaceMake(void* memory, void* faced);
// Deletes a face through its table, with the scalar deleting destructor.
void BrenloMsvcFaceDelete(void* face);

// Calls the host's callback object `host` (MSVC ABI) with `caller` as the calling device. A C++
// exception the callback throws ends here: `*thrown` is set and the result is the zero of its
// type.
#define BRENLO_DECLARE(R, Name, Params, Args) \
    R BrenloMsvcHost_##Name(void* host, void* caller, int* thrown, BRENLO_UNPAREN Params);
#define BRENLO_DECLARE0(R, Name) R BrenloMsvcHost_##Name(void* host, void* caller, int* thrown);
BRENLO_HOST_CALLBACK_OPERATIONS(BRENLO_DECLARE, BRENLO_DECLARE0)
#undef BRENLO_DECLARE
#undef BRENLO_DECLARE0
// HostCallback::CurrentTime, whose DeviceTime Visual C++ returns through a hidden pointer.
void BrenloMsvcHost_CurrentTime(void* host, DeviceTime* now, int* thrown);

// ---- Built with the module (MsvcFace.cpp); each runs on the thread that called the face.

// Calls the operation on the camera behind a face.
#define BRENLO_DECLARE(R, Name, Params, Args) \
    R BrenloModuleCamera_##Name(void* faced, BRENLO_UNPAREN Params) noexcept;
#define BRENLO_DECLARE0(R, Name) R BrenloModuleCamera_##Name(void* faced) noexcept;
BRENLO_DEVICE_OPERATIONS(BRENLO_DECLARE, BRENLO_DECLARE0)
BRENLO_CAMERA_OPERATIONS(BRENLO_DECLARE, BRENLO_DECLARE0)
#undef BRENLO_DECLARE
#undef BRENLO_DECLARE0
// Attaches the host's callback object (MSVC ABI, or null) to the camera.
void BrenloModuleCamera_AttachHost(void* faced, void* host) noexcept;
// The destructor of a face: destroys the camera behind it.
void BrenloModuleCamera_End(void* faced) noexcept;
// Frees the memory of a face.
void BrenloModuleFaceFree(void* memory) noexcept;

}  // extern "C"
