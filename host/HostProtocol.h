// The numbers a host and a device module agree on besides the operations of host/Device.h and
// host/HostCallback.h. Both sides read them from here; neither defines them again.
#pragma once

// What GetDeviceInterfaceVersion answers: the version of host/Device.h and host/HostCallback.h
// the module was built for. A host refuses a module of another version before calling anything.
constexpr int kDeviceInterfaceVersion = 65;

// The device type code of a camera, in the module's catalogue (GetDeviceType) and from
// DeviceTypeCode.
constexpr int kCameraDeviceType = 2;

// HostCallback::PushImage's answer when the host's image queue is full.
constexpr int kHostQueueFull = 22;

// A camera's refusal while a live acquisition runs: "Camera is busy acquiring images.  Stop
// camera activity before changing this property".
constexpr int kCameraBusy = 30;
