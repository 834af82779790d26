// A camera's face in the MSVC x64 C++ ABI: the device object a Visual C++ host calls.
//
// The face is built by clang for x86_64-pc-windows-msvc (MsvcCameraFace.cpp), so its operation
// table is host/Device.h as Visual C++ lays it out: one slot for the destructor (the scalar
// deleting destructor), every operation with its MSVC calling convention. Each operation passes
// its arguments on to the camera through a plain C function of MsvcFace.cpp, built with the
// module. The host's callback object is called through its MSVC table the same way back, with
// the face as the calling device. Status codes, never exceptions, cross in either direction.
#pragma once

#include <memory>

#include "host/Device.h"

// How the face's destructor ends its camera: `end(camera, destroy, context)` has
// `destroy(context)` destroy it, at once or later (see module/HostDevice.h).
using MsvcFaceEnd = void (*)(dev::Camera& camera, void (*destroy)(void*), void* context);

// Host thread. Takes the camera and returns its face, which ends the camera with `end`; throws
// std::bad_alloc when out of memory (the camera is then destroyed).
dev::Device* MakeMsvcFace(std::unique_ptr<dev::Camera> camera, MsvcFaceEnd end);

// Host thread, or a host callback on a thread of the camera. Deletes a face through its table,
// as a Visual C++ host's `delete` does: the camera is ended by the face's `end` (a run stopped
// and waited for, the camera destroyed; the camera stays reachable through the face until its
// destructor has returned), then the face's memory is freed. Null is ignored.
void DeleteMsvcFace(dev::Device* face);
