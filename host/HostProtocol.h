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

// Status codes a device answers that a host acts on (beyond kHostQueueFull and kCameraBusy):
// a property name the device does not have, a value the property does not take, and an
// operation the device does not offer (a region on a camera that reads its whole sensor only).
constexpr int kInvalidPropertyName = 2;
constexpr int kInvalidPropertyValue = 3;
constexpr int kUnsupportedCommand = 11;

namespace dev {

// The value type of a property, as QueryPropertyType answers it. Unscoped so that the codes
// pass as plain ints across the host interface; dev::PropertyType::Float and dev::Float both
// name the same code.
enum PropertyType : int {
    String = 1,
    Float = 2,
    Integer = 3,
};

}  // namespace dev

// A camera's refusal while a live acquisition runs: "Camera is busy acquiring images.  Stop
// camera activity before changing this property".
constexpr int kCameraBusy = 30;
