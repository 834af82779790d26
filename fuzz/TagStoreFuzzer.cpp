// Fuzz target: the camera's tag store (put, remove, text) against a plain model of it, and the
// stand-in host's parser reading the text back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "fuzz/HostBuffer.h"
#include "host/Device.h"
#include "module/ModuleExports.h"
#include "tools/standin_host/ImageTags.h"

namespace {

struct ExpectedTag {
    std::string name;
    std::string ownerLabel;
    std::string value;
};

// What the store must hold: tags by storage key, in byte order of the keys.
using ExpectedStore = std::map<std::string, ExpectedTag>;

std::string StorageKey(const std::string& name, const std::string& ownerLabel) {
    return ownerLabel == "_" ? name : ownerLabel + "-" + name;
}

// The serialized text of the expected store, written out field by field.
std::string EncodeExpected(const ExpectedStore& store) {
    std::string text = std::to_string(store.size());
    for (const auto& entry : store) {
        const ExpectedTag& tag = entry.second;
        text += "s\n" + tag.name + "\n" + tag.ownerLabel + "\n1\n" + tag.value + "\n";
    }
    return text;
}

bool HasLineFeed(const ExpectedStore& store) {
    for (const auto& entry : store) {
        const ExpectedTag& tag = entry.second;
        if ((tag.name + tag.ownerLabel + tag.value).find('\n') != std::string::npos) return true;
    }
    return false;
}

// Names and labels that collide with one another's storage keys.
const char* const kTextHints[] = {"_",           "",  "-", "Camera", "Cam1", "Cam1-Camera", "Gain",
                                  "ImageNumber", "a", "Z", "ab",     "abc"};

std::string PickText(FuzzedDataProvider& input, std::size_t maxLength) {
    if (input.ConsumeBool()) return input.PickValueInArray(kTextHints);
    // The host passes zero-terminated texts: what follows an embedded zero never arrives.
    return std::string(input.ConsumeRandomLengthString(maxLength).c_str());
}

// The stand-in host must read back exactly the tags the store holds.
void RequireParsesBack(const std::string& text, const ExpectedStore& store) {
    const standin::ImageTags parsed = standin::ImageTags::Parse(text);
    if (parsed.All().size() != store.size()) std::abort();
    auto expected = store.begin();
    for (const standin::ImageTag& tag : parsed.All()) {
        const ExpectedTag& want = expected->second;
        if (tag.isArray || !tag.readOnly || tag.name != want.name ||
            tag.ownerLabel != want.ownerLabel || tag.values.size() != 1 ||
            tag.values[0] != want.value || tag.StorageKey() != expected->first) {
            std::abort();
        }
        ++expected;
    }
}

void CheckText(dev::Camera& camera, const ExpectedStore& store) {
    HostBuffer buffer;
    camera.TagStoreText(buffer.Data());
    const std::string expected = EncodeExpected(store);
    // A text that fits the host's buffer arrives whole; a longer one must only never overrun it.
    if (expected.size() >= HostBuffer::kBytes) return;
    if (std::memcmp(buffer.Data(), expected.data(), expected.size()) != 0) std::abort();
    if (!HasLineFeed(store)) RequireParsesBack(expected, store);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    dev::Device* device = CreateDevice("BRCam");
    if (device == nullptr) std::abort();
    auto* camera = static_cast<dev::Camera*>(device);

    ExpectedStore store;
    for (int step = 0; step < 512 && input.remaining_bytes() > 0; ++step) {
        switch (input.ConsumeIntegralInRange<int>(0, 2)) {
            case 0: {
                const std::string name = PickText(input, 48);
                const std::string ownerLabel = PickText(input, 24);
                const std::string value = PickText(input, 96);
                camera->TagStorePut(name.c_str(), ownerLabel.c_str(), value.c_str());
                store[StorageKey(name, ownerLabel)] = ExpectedTag{name, ownerLabel, value};
                break;
            }
            case 1: {
                // Mostly a key that is stored, so that removal has something to remove.
                std::string key = PickText(input, 48);
                if (!store.empty() && input.ConsumeBool()) {
                    auto chosen = store.begin();
                    std::advance(chosen,
                                 input.ConsumeIntegralInRange<std::size_t>(0, store.size() - 1));
                    key = chosen->first;
                }
                camera->TagStoreRemove(key.c_str());
                store.erase(key);
                break;
            }
            default:
                CheckText(*camera, store);
                break;
        }
    }
    CheckText(*camera, store);
    DeleteDevice(device);
    return 0;
}
