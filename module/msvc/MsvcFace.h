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

// Host thread. Takes the camera and returns its face; throws std::bad_alloc when out of memory
// (the camera is then destroyed).
dev::Device* MakeMsvcFace(std::unique_ptr<dev::Camera> camera);

// Host thread. Deletes a face through its table, as a Visual C++ host's `delete` does: the
// camera stops any run, waits for its thread and is destroyed, then the face's memory is freed.
// Null is ignored.
void DeleteMsvcFace(dev::Device* face);
