// The operations of dev::Device, dev::Camera and HostCallback as lists, for the code that carries
// calls between the module's own C++ ABI and the MSVC x64 C++ ABI a Visual C++ host speaks.
//
// Each list calls OP(result, name, (parameters), (arguments)) for an operation with parameters
// and OP0(result, name) for one without. The lists hold every operation of host/Device.h and
// host/HostCallback.h except those whose arguments or result need more than passing along: the
// destructors, AttachHost (a callback object of the other ABI) and HostCallback::CurrentTime (a
// class returned by value). The callers in the callback list take the calling device first; that
// parameter is left out of the lists, since every bridge puts its own device there.
//
// The lists cannot drift from the interfaces: every bridge implements an interface from them
// with `override` in a final class it instantiates, so a missing, extra or changed operation
// does not compile. The order of the virtual operations stays the headers' alone.
#pragma once

#include "host/Device.h"
#include "host/HostCallback.h"

// Expands a parenthesised list without its parentheses: BRENLO_UNPAREN (a, b) gives a, b.
#define BRENLO_UNPAREN(...) __VA_ARGS__

#define BRENLO_DEVICE_OPERATIONS(OP, OP0)                                                      \
    OP0(unsigned, PropertyCount)                                                               \
    OP(int, ReadPropertyText, (const char* name, char* value), (name, value))                  \
    OP(int, WritePropertyText, (const char* name, const char* value), (name, value))           \
    OP(bool, PropertyExists, (const char* name), (name))                                       \
    OP(bool, PropertyNameAt, (unsigned index, char* name), (index, name))                      \
    OP(int, QueryReadOnly, (const char* name, bool& readOnly), (name, readOnly))               \
    OP(int, QueryPreInit, (const char* name, bool& preInit), (name, preInit))                  \
    OP(int, QueryHasLimits, (const char* name, bool& hasLimits), (name, hasLimits))            \
    OP(int, QueryLowerLimit, (const char* name, double& low), (name, low))                     \
    OP(int, QueryUpperLimit, (const char* name, double& high), (name, high))                   \
    OP(int, QueryPropertyType, (const char* name, int& type), (name, type))                    \
    OP(unsigned, AllowedValueCount, (const char* name), (name))                                \
    OP(bool, AllowedValueAt, (const char* name, unsigned index, char* value),                  \
       (name, index, value))                                                                   \
    OP(int, QuerySequenceable, (const char* name, bool& sequenceable), (name, sequenceable))   \
    OP(int, QuerySequenceCapacity, (const char* name, int& capacity), (name, capacity))        \
    OP(int, BeginPropertySequence, (const char* name), (name))                                 \
    OP(int, EndPropertySequence, (const char* name), (name))                                   \
    OP(int, EmptyPropertySequence, (const char* name), (name))                                 \
    OP(int, AppendPropertySequenceValue, (const char* name, const char* value), (name, value)) \
    OP(int, LoadPropertySequence, (const char* name), (name))                                  \
    OP(bool, ErrorTextFor, (int code, char* text), (code, text))                               \
    OP0(bool, IsBusy)                                                                          \
    OP0(double, DelayMs)                                                                       \
    OP(void, AssignDelayMs, (double delayMs), (delayMs))                                       \
    OP0(bool, DelayInUse)                                                                      \
    OP0(void*, ModuleHandle)                                                                   \
    OP(void, AssignModuleHandle, (void* handle), (handle))                                     \
    OP(void, AssignLabel, (const char* label), (label))                                        \
    OP(void, CopyLabel, (char* label), (label))                                                \
    OP(void, AssignModuleName, (const char* name), (name))                                     \
    OP(void, CopyModuleName, (char* name), (name))                                             \
    OP(void, AssignDescription, (const char* description), (description))                      \
    OP(void, CopyDescription, (char* description), (description))                              \
    OP0(int, Initialize)                                                                       \
    OP0(int, Shutdown)                                                                         \
    OP0(int, DeviceTypeCode)                                                                   \
    OP(void, CopyName, (char* name), (name))                                                   \
    OP0(int, ReservedHook1)                                                                    \
    OP0(int, ReservedHook2)                                                                    \
    OP0(int, ReservedHook3)                                                                    \
    OP0(int, ReservedHook4)                                                                    \
    OP0(int, ReservedHook5)                                                                    \
    OP0(int, ReservedHook6)                                                                    \
    OP0(int, ProbeStatus)                                                                      \
    OP(void, AssignParentId, (const char* id), (id))                                           \
    OP(void, CopyParentId, (char* id), (id))

#define BRENLO_CAMERA_OPERATIONS(OP, OP0)                                               \
    OP0(int, Snap)                                                                      \
    OP(const unsigned char*, ChannelPixels, (unsigned channel), (channel))              \
    OP0(const unsigned char*, GetImagePixels)                                           \
    OP0(const unsigned int*, RgbPixels)                                                 \
    OP0(unsigned, ComponentCount)                                                       \
    OP(int, ComponentName, (unsigned index, char* name), (index, name))                 \
    OP0(unsigned, ChannelCount)                                                         \
    OP(int, ChannelName, (unsigned channel, char* name), (channel, name))               \
    OP0(int, ImageBufferSize)                                                           \
    OP0(unsigned, ImageWidth)                                                           \
    OP0(unsigned, ImageHeight)                                                          \
    OP0(unsigned, ImageBytesPerPixel)                                                   \
    OP0(unsigned, ImageBitDepth)                                                        \
    OP0(double, PixelSize)                                                              \
    OP0(int, GetBinningFactor)                                                          \
    OP(int, SetBinningFactor, (int factor), (factor))                                   \
    OP(int, SetExposureMs, (double exposureMs), (exposureMs))                           \
    OP0(double, GetExposureMs)                                                          \
    OP(int, SetRegion, (unsigned x, unsigned y, unsigned xSize, unsigned ySize),        \
       (x, y, xSize, ySize))                                                            \
    OP(int, GetRegion, (unsigned& x, unsigned& y, unsigned& xSize, unsigned& ySize),    \
       (x, y, xSize, ySize))                                                            \
    OP0(int, ResetRegion)                                                               \
    OP(int, StartContinuousSequence, (double intervalMs), (intervalMs))                 \
    OP(int, StartSequence, (int count, double intervalMs, bool endOnOverflow),          \
       (count, intervalMs, endOnOverflow))                                              \
    OP0(int, StopSequence)                                                              \
    OP0(int, PrepareSequence)                                                           \
    OP0(bool, IsSequenceRunning)                                                        \
    OP(void, TagStoreText, (char* text), (text))                                        \
    OP(void, TagStorePut, (const char* key, const char* ownerLabel, const char* value), \
       (key, ownerLabel, value))                                                        \
    OP(void, TagStoreRemove, (const char* key), (key))                                  \
    OP(int, QueryExposureSequenceable, (bool* sequenceable), (sequenceable))            \
    OP(int, ExposureSequenceOp1, (int& maxLength), (maxLength))                         \
    OP0(int, ExposureSequenceOp2)                                                       \
    OP0(int, ExposureSequenceOp3)                                                       \
    OP0(int, ExposureSequenceOp4)                                                       \
    OP(int, ExposureSequenceOp5, (double exposureMs), (exposureMs))                     \
    OP0(int, ExposureSequenceOp6)

// The callbacks that take the calling device first (left out here).
#define BRENLO_HOST_CALLBACK_OPERATIONS(OP, OP0)                                              \
    OP(void, Log, (const char* text, bool debugOnly), (text, debugOnly))                      \
    OP(int, NotifyExposureChanged, (double exposureMs), (exposureMs))                         \
    OP(void, NotifyAcquisitionFinished, (int status), (status))                               \
    OP0(int, PrepareForAcquisition)                                                           \
    OP(int, PushImage,                                                                        \
       (const unsigned char* pixels, unsigned width, unsigned height, unsigned bytesPerPixel, \
        const char* serializedTags, bool flag),                                               \
       (pixels, width, height, bytesPerPixel, serializedTags, flag))                          \
    OP0(void, ClearImageQueue)

namespace msvcabi {

template <typename Result>
struct IsVoidResult {
    static constexpr bool value = false;
};
template <>
struct IsVoidResult<void> {
    static constexpr bool value = true;
};

// A callback passed on to the other side: `call(&thrown)` makes it, and the other side sets
// `thrown` when the callback object threw there (an exception cannot cross the boundary itself);
// `threw()` then throws an exception of this side, so that the callback throws here as it did
// there. Returns the callback's result otherwise.
template <typename Threw, typename Call>
auto PassOn(Threw threw, Call call) -> decltype(call(static_cast<int*>(nullptr))) {
    using Result = decltype(call(static_cast<int*>(nullptr)));
    int thrown = 0;
    if constexpr (IsVoidResult<Result>::value) {
        call(&thrown);
        if (thrown != 0) threw();
    } else {
        Result result = call(&thrown);
        if (thrown != 0) threw();
        return result;
    }
}

}  // namespace msvcabi

// The callbacks of a HostCallback that passes each one on, with the class's members `host` and
// `caller` first and then the flag of a throw, to the plain C function BRENLO_HOST_CALL(name),
// a macro its file defines; when the callback object threw on the other side, the class's
// static Threw() throws on this one. CurrentTime's DeviceTime comes back through a pointer.
#define BRENLO_HOST_CALLBACK_PASS_ON(R, Name, Params, Args)                            \
    R Name(dev::Device*, BRENLO_UNPAREN Params) override {                             \
        return msvcabi::PassOn([] { Threw(); },                                        \
                               [&](int* thrown) {                                      \
                                   return BRENLO_HOST_CALL(Name)(host, caller, thrown, \
                                                                 BRENLO_UNPAREN Args); \
                               });                                                     \
    }
#define BRENLO_HOST_CALLBACK_PASS_ON0(R, Name)                                          \
    R Name(dev::Device*) override {                                                     \
        return msvcabi::PassOn(                                                         \
            [] { Threw(); },                                                            \
            [&](int* thrown) { return BRENLO_HOST_CALL(Name)(host, caller, thrown); }); \
    }
#define BRENLO_HOST_CALLBACKS_PASSED_ON                                                          \
    BRENLO_HOST_CALLBACK_OPERATIONS(BRENLO_HOST_CALLBACK_PASS_ON, BRENLO_HOST_CALLBACK_PASS_ON0) \
    DeviceTime CurrentTime() override {                                                          \
        DeviceTime now;                                                                          \
        int thrown = 0;                                                                          \
        BRENLO_HOST_CALL(CurrentTime)(host, &now, &thrown);                                      \
        if (thrown != 0) Threw();                                                                \
        return now;                                                                              \
    }
