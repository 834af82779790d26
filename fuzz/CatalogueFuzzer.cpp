// Fuzz target: the module's catalogue and factory exports with arbitrary names and buffer
// lengths, each output buffer exactly as long as the length the call is given.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/Device.h"
#include "module/ModuleExports.h"

namespace {

const char* const kNameHints[] = {"BRCam", "BRCa", "BRCam ", "brcam", "BRCAM", "", "Brenlo Camera"};

// A name the host could pass: often a near miss of the real one, sometimes no name at all.
struct PickedName {
    std::string text;
    bool isNull = false;
    const char* Get() const { return isNull ? nullptr : text.c_str(); }
};

PickedName PickName(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return PickedName{std::string(), true};
        case 1:
            return PickedName{input.PickValueInArray(kNameHints), false};
        default:
            // The module sees a zero-terminated text: nothing after an embedded zero.
            return PickedName{std::string(input.ConsumeRandomLengthString(64).c_str()), false};
    }
}

// A heap block of exactly `length` bytes, so that a write past it is a sanitizer report.
struct ExactBuffer {
    explicit ExactBuffer(unsigned length) : bytes(new char[length]), length(length) {
        std::memset(bytes.get(), 'X', length);
    }
    bool HoldsTerminatedText() const { return std::memchr(bytes.get(), '\0', length) != nullptr; }
    bool Untouched() const {
        for (unsigned i = 0; i < length; ++i) {
            if (bytes[i] != 'X') return false;
        }
        return true;
    }
    std::unique_ptr<char[]> bytes;
    unsigned length;
};

unsigned PickLength(FuzzedDataProvider& input) {
    return input.ConsumeBool() ? input.ConsumeIntegralInRange<unsigned>(0, 8)
                               : input.ConsumeIntegralInRange<unsigned>(0, 2048);
}

void NameAt(FuzzedDataProvider& input) {
    const unsigned index = input.ConsumeBool() ? input.ConsumeIntegralInRange<unsigned>(0, 2)
                                               : input.ConsumeIntegral<unsigned>();
    ExactBuffer name(PickLength(input));
    const bool found = GetDeviceName(index, name.bytes.get(), name.length);
    // A name is copied whole with its terminator, or not at all.
    if (found ? !name.HoldsTerminatedText() : !name.Untouched()) std::abort();
    if (found && index >= GetNumberOfDevices()) std::abort();
}

void TypeOf(FuzzedDataProvider& input) {
    const PickedName name = PickName(input);
    int type = -1;
    const bool found = GetDeviceType(name.Get(), &type);
    if (name.isNull) {
        // Without a name there is nothing to find; what lands in `type` is the module's choice.
        if (found) std::abort();
        return;
    }
    if (found ? type != 2 : type != 0) std::abort();
}

void DescriptionOf(FuzzedDataProvider& input) {
    const PickedName name = PickName(input);
    ExactBuffer description(PickLength(input));
    const bool found =
        GetDeviceDescription(name.Get(), description.bytes.get(), description.length);
    if (found && description.length > 0 && !description.HoldsTerminatedText()) std::abort();
    if (!found && !description.Untouched()) std::abort();
}

void CreateAndDelete(FuzzedDataProvider& input) {
    const PickedName name = PickName(input);
    dev::Device* device = CreateDevice(name.Get());
    const bool exact = !name.isNull && name.text == "BRCam";
    if ((device != nullptr) != exact) std::abort();
    DeleteDevice(device);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    for (int step = 0; step < 256 && input.remaining_bytes() > 0; ++step) {
        switch (input.ConsumeIntegralInRange<int>(0, 5)) {
            case 0:
                InitializeModuleData();
                if (GetNumberOfDevices() != 1) std::abort();
                break;
            case 1:
                NameAt(input);
                break;
            case 2:
                TypeOf(input);
                break;
            case 3:
                DescriptionOf(input);
                break;
            case 4:
                CreateAndDelete(input);
                break;
            default:
                if (GetModuleVersion() != 10 || GetDeviceInterfaceVersion() != 65) std::abort();
                if (GetNumberOfDevices() > 1) std::abort();
                break;
        }
    }
    return 0;
}
