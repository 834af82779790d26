// The device base: property registry, the action protocol of reads and writes, status texts,
// the values the host stores in a device, and the link to the host's callback object.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceTime.h"
#include "device/HostText.h"
#include "device/Property.h"
#include "device/PropertyCollection.h"
#include "host/Device.h"
#include "host/HostCallback.h"
#include "host/HostProtocol.h"

// The default texts of the device-base status codes (26 codes between 1 and 41).
std::map<int, std::string> DefaultErrorTexts();

// "Error code N (hex hex)" for a code without a registered text; a negative code shows its
// 32-bit two's complement in hexadecimal.
std::string GenericErrorText(int code);

// A double written as a standard output stream writes it by default (six significant digits).
std::string StreamText(double value);

// The message logged when a device asks for limits a property refuses.
std::string InvalidLimitsMessage(double low, double high, const std::string& name);

// Number-to-text for property texts. Both write into one buffer of kHostTextCapacity bytes that
// belongs to the calling thread and return it; the text is valid until the next call of either
// function on that thread. Any thread may call them.
const char* IntegerToText(int32_t value);  // "%ld"
const char* RealToText(double value);      // "%.2f"

// What ProbeStatus answers.
constexpr int kProbeStatusUnknown = -2;

// Threads and locks. A host may call a device from several threads at once. Every host-facing
// operation of the device, the camera's included, takes the device lock, a recursive lock of
// each device object, so that the operations of one device run one at a time and a property
// handler may read and write properties of its own device. The device's own operations below
// (DefineProperty, RestrictPropertyRange, ...) run under the lock of the host operation that
// calls them. The label has a small lock of its own, and the host link is atomic: both are used
// by the live-acquisition thread, which never takes the device lock. No operation waits for the
// live-acquisition thread while it holds the device lock, so a host callback on that thread may
// call any operation of the device. Nor is the host called under the device lock: a text logged
// while the caller holds it is kept and sent when the lock is released, so that a host whose
// log waits for another of its threads never waits for a thread that waits for this device.
template <class HostInterface, class Derived>
class DeviceBase : public HostInterface {
public:
    // The action object type through which properties call the device's handlers.
    using DeviceAction = dev::Action<Derived>;

    DeviceBase() : errorTexts(DefaultErrorTexts()) {}
    ~DeviceBase() override = default;
    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;

    // ---- Host-facing device operations. A null name is treated as a missing property.

    unsigned PropertyCount() override {
        DeviceGuard guard = LockDevice();
        return static_cast<unsigned>(properties.Count());
    }

    int ReadPropertyText(const char* name, char* value) override {
        DeviceGuard guard = LockDevice();
        lastPropertyName = TextOrEmpty(name);
        if (!name) return kInvalidPropertyName;
        std::string text;
        int status = properties.Read(lastPropertyName, text);
        if (status == 0) CopyHostText(value, text);
        return status;
    }

    int WritePropertyText(const char* name, const char* value) override {
        DeviceGuard guard = LockDevice();
        std::string propertyName = TextOrEmpty(name);
        int status =
            name ? properties.Write(propertyName, TextOrEmpty(value)) : kInvalidPropertyName;
        if (status != 0) lastPropertyName = propertyName;
        return status;
    }

    bool PropertyExists(const char* name) override {
        DeviceGuard guard = LockDevice();
        return FindProperty(name) != nullptr;
    }

    bool PropertyNameAt(unsigned index, char* name) override {
        DeviceGuard guard = LockDevice();
        std::string found;
        if (!properties.NameAt(index, found)) return false;
        CopyHostText(name, found);
        return true;
    }

    int QueryReadOnly(const char* name, bool& readOnly) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = FindOrRecord(name);
        if (!property) return kInvalidPropertyName;
        readOnly = property->IsReadOnly();
        return 0;
    }

    int QueryPreInit(const char* name, bool& preInit) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = FindOrRecord(name);
        if (!property) return kInvalidPropertyName;
        preInit = property->IsPreInit();
        return 0;
    }

    int QueryHasLimits(const char* name, bool& hasLimits) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = FindOrRecord(name);
        if (!property) return kInvalidPropertyName;
        hasLimits = property->HasRange();
        return 0;
    }

    int QueryLowerLimit(const char* name, double& low) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = FindOrRecord(name);
        if (!property) return kInvalidPropertyName;
        low = property->RangeLow();
        return 0;
    }

    int QueryUpperLimit(const char* name, double& high) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = FindOrRecord(name);
        if (!property) return kInvalidPropertyName;
        high = property->RangeHigh();
        return 0;
    }

    // A missing property answers 2 and reports the Float type; the name is not recorded.
    int QueryPropertyType(const char* name, int& type) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = FindProperty(name);
        if (!property) {
            type = dev::Float;
            return kInvalidPropertyName;
        }
        type = property->Type();
        return 0;
    }

    unsigned AllowedValueCount(const char* name) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = FindProperty(name);
        return property ? static_cast<unsigned>(property->AllowedValueCount()) : 0;
    }

    bool AllowedValueAt(const char* name, unsigned index, char* value) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = FindProperty(name);
        if (!property || index >= property->AllowedValueCount()) return false;
        CopyHostText(value, property->AllowedValues()[index]);
        return true;
    }

    int QuerySequenceable(const char* name, bool& sequenceable) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = FindOrRecord(name);
        if (!property) return kInvalidPropertyName;
        property->InvokeAction(dev::SequenceableCheck);
        sequenceable = property->IsSequenceable();
        return 0;
    }

    int QuerySequenceCapacity(const char* name, int& capacity) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = nullptr;
        if (int status = SequenceCheck(name, property)) return status;
        capacity = property->SequenceCapacity();
        return 0;
    }

    int BeginPropertySequence(const char* name) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = nullptr;
        if (int status = SequenceCheck(name, property)) return status;
        return property->InvokeAction(dev::SequenceStart);
    }

    int EndPropertySequence(const char* name) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = nullptr;
        if (int status = SequenceCheck(name, property)) return status;
        return property->InvokeAction(dev::SequenceStop);
    }

    int EmptyPropertySequence(const char* name) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = nullptr;
        if (int status = SequenceCheck(name, property)) return status;
        return property->EmptySequence();
    }

    int AppendPropertySequenceValue(const char* name, const char* value) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = nullptr;
        if (int status = SequenceCheck(name, property)) return status;
        return property->AppendToSequence(TextOrEmpty(value).c_str());
    }

    int LoadPropertySequence(const char* name) override {
        DeviceGuard guard = LockDevice();
        dev::Property* property = nullptr;
        if (int status = SequenceCheck(name, property)) return status;
        return property->NotifySequenceLoaded();
    }

    // Registered codes: their text (codes 2 to 5 name the property involved last, which is then
    // forgotten) and true. Other codes: the generic text and false, the name kept.
    bool ErrorTextFor(int code, char* text) override {
        DeviceGuard guard = LockDevice();
        auto found = errorTexts.find(code);
        if (found == errorTexts.end()) {
            CopyHostText(text, GenericErrorText(code));
            return false;
        }
        std::string message = found->second;
        if (code >= kInvalidPropertyName && code <= kInvalidPropertyType) {
            message += ": " + lastPropertyName;
        }
        lastPropertyName.clear();
        CopyHostText(text, message);
        return true;
    }

    double DelayMs() override {
        DeviceGuard guard = LockDevice();
        return delayMs;
    }
    void AssignDelayMs(double delay) override {
        DeviceGuard guard = LockDevice();
        delayMs = delay;
    }
    bool DelayInUse() override { return delayInUse; }
    void* ModuleHandle() override {
        DeviceGuard guard = LockDevice();
        return moduleHandle;
    }
    void AssignModuleHandle(void* handle) override {
        DeviceGuard guard = LockDevice();
        moduleHandle = handle;
    }
    // The label has a lock of its own: the sequence thread copies it into every live frame's
    // tags and must not wait for the device lock.
    void AssignLabel(const char* text) override {
        std::string assigned = TextOrEmpty(text);
        std::lock_guard<std::mutex> guard(labelLock);
        label.swap(assigned);
    }
    void CopyLabel(char* text) override {
        std::lock_guard<std::mutex> guard(labelLock);
        CopyHostText(text, label);
    }
    void AssignModuleName(const char* text) override {
        DeviceGuard guard = LockDevice();
        moduleName = TextOrEmpty(text);
    }
    void CopyModuleName(char* text) override {
        DeviceGuard guard = LockDevice();
        CopyHostText(text, moduleName);
    }
    void AssignDescription(const char* text) override {
        DeviceGuard guard = LockDevice();
        description = TextOrEmpty(text);
    }
    void CopyDescription(char* text) override {
        DeviceGuard guard = LockDevice();
        CopyHostText(text, description);
    }

    int DeviceTypeCode() override { return kCameraDeviceType; }
    void AttachHost(HostCallback* callback) override { host = callback; }

    int ReservedHook1() override { return 0; }
    int ReservedHook2() override { return 0; }
    int ReservedHook3() override { return 0; }
    int ReservedHook4() override { return 0; }
    int ReservedHook5() override { return 0; }
    int ReservedHook6() override { return 0; }
    int ProbeStatus() override { return kProbeStatusUnknown; }

    // Stores the identifier cut to 1023 characters and passes it on to a "HubID" property when
    // the device has one.
    void AssignParentId(const char* id) override {
        DeviceGuard guard = LockDevice();
        parentId = TextOrEmpty(id).substr(0, kHostTextCapacity - 1);
        if (properties.Find(kHubIdProperty)) {
            WritePropertyText(kHubIdProperty, parentId.c_str());
        }
    }
    void CopyParentId(char* id) override {
        DeviceGuard guard = LockDevice();
        CopyHostText(id, parentId);
    }

    // ---- Operations for the device's own code.

    // Defines a property (see PropertyCollection::Define): 0, kDuplicateProperty or
    // kInvalidPropertyType. The property takes ownership of `action` only on success; on
    // failure the object stays the caller's, who must delete it. Prefer the unique_ptr form.
    int DefineProperty(const std::string& name, const std::string& initialText,
                       dev::PropertyType type, bool readOnly = false,
                       dev::ActionFunctor* action = nullptr) {
        std::unique_ptr<dev::ActionFunctor> owned(action);
        int status = properties.Define(name, initialText, type, readOnly, owned);
        owned.release();  // either the property owns it now, or the caller still does
        return status;
    }

    // As above; on failure the action is destroyed with the caller's unique_ptr.
    int DefineProperty(const std::string& name, const std::string& initialText,
                       dev::PropertyType type, bool readOnly,
                       std::unique_ptr<dev::ActionFunctor>&& action) {
        return properties.Define(name, initialText, type, readOnly, action);
    }

    // A Float property whose initial text is `value` as an output stream writes it by default.
    int DefineFloatProperty(const std::string& name, double value, bool readOnly = false,
                            dev::ActionFunctor* action = nullptr) {
        return DefineProperty(name, StreamText(value), dev::Float, readOnly, action);
    }
    int DefineFloatProperty(const std::string& name, double value, bool readOnly,
                            std::unique_ptr<dev::ActionFunctor>&& action) {
        return DefineProperty(name, StreamText(value), dev::Float, readOnly, std::move(action));
    }

    // An Integer property whose initial text is `value` in decimal.
    int DefineIntegerProperty(const std::string& name, int32_t value, bool readOnly = false,
                              dev::ActionFunctor* action = nullptr) {
        return DefineProperty(name, std::to_string(value), dev::Integer, readOnly, action);
    }
    int DefineIntegerProperty(const std::string& name, int32_t value, bool readOnly,
                              std::unique_ptr<dev::ActionFunctor>&& action) {
        return DefineProperty(name, std::to_string(value), dev::Integer, readOnly,
                              std::move(action));
    }

    // Replaces the allowed values (repeats collapse; a non-empty list lifts the limits).
    // kInvalidPropertyName for a missing property, without recording the name; else 0.
    int ReplaceAllowedValues(const std::string& name, const std::vector<std::string>& values) {
        return properties.ReplaceAllowedValues(name, values);
    }

    // Adds one allowed value and lifts the limits; kInvalidPropertyName for a missing property,
    // without recording the name; else 0.
    int AppendAllowedValue(const std::string& name, const std::string& text) {
        return properties.AppendAllowedValue(name, text);
    }

    // Empties the allowed values, limits unchanged. Returns false for a missing property.
    bool DropAllowedValues(const std::string& name) { return properties.DropAllowedValues(name); }

    // Sets the property's limits: 0 when accepted; kInvalidPropertyName (name recorded) for a
    // missing property; kInvalidPropertyLimits, logged through the host, when refused.
    int RestrictPropertyRange(const std::string& name, double low, double high) {
        dev::Property* property = properties.Find(name);
        if (!property) {
            lastPropertyName = name;
            return kInvalidPropertyName;
        }
        if (property->AssignRange(low, high)) return 0;
        LogText(InvalidLimitsMessage(low, high, name));
        return kInvalidPropertyLimits;
    }

    // Enters the text for the code, replacing an earlier one.
    void RegisterErrorText(int code, const std::string& text) { errorTexts[code] = text; }

    // The property of exactly that name (null name or none: null); the collection owns it.
    dev::Property* FindProperty(const char* name) const {
        return name ? properties.Find(name) : nullptr;
    }
    dev::Property* FindProperty(const std::string& name) const { return properties.Find(name); }

    // The host's clock, or zero time without a host link. Any thread.
    DeviceTime ReadCurrentTime() const {
        HostCallback* callback = host;
        return callback ? callback->CurrentTime() : DeviceTime{};
    }

    // The attached callback object, or null. Any thread.
    HostCallback* Host() const { return host; }

    // Logs through the host (not debug-only); nothing without a host link. Any thread: a caller
    // that holds the device lock has the text sent, in order, once it releases the lock.
    void LogText(const std::string& text) {
        if (lockOwner.load() == std::this_thread::get_id()) {
            pendingLogs.push_back(text);
            return;
        }
        if (HostCallback* callback = host) callback->Log(this, text.c_str(), false);
    }

    const std::string& LastPropertyName() const { return lastPropertyName; }
    std::string Label() const {
        std::lock_guard<std::mutex> guard(labelLock);
        return label;
    }

protected:
    static constexpr const char* kHubIdProperty = "HubID";

    // Holds the device lock (see the class comment) until it is destroyed, unlocked or assigned
    // another guard; the release of the outermost hold sends the texts logged meanwhile.
    class DeviceGuard {
    public:
        DeviceGuard() = default;
        explicit DeviceGuard(const DeviceBase* device) : device(device) {
            device->AcquireDeviceLock();
        }
        DeviceGuard(DeviceGuard&& other) noexcept : device(other.device) { other.device = nullptr; }
        DeviceGuard& operator=(DeviceGuard&& other) noexcept {
            if (this != &other) {
                unlock();
                device = other.device;
                other.device = nullptr;
            }
            return *this;
        }
        DeviceGuard(const DeviceGuard&) = delete;
        DeviceGuard& operator=(const DeviceGuard&) = delete;
        ~DeviceGuard() { unlock(); }

        void unlock() noexcept {
            const DeviceBase* held = device;
            device = nullptr;
            if (held != nullptr) held->ReleaseDeviceLock();
        }
        bool owns_lock() const { return device != nullptr; }

    private:
        const DeviceBase* device = nullptr;
    };
    // Takes the device lock (see the class comment).
    DeviceGuard LockDevice() const { return DeviceGuard(this); }

    PropertyCollection properties;
    void* moduleHandle = nullptr;
    std::string label;  // under labelLock
    std::string moduleName;
    std::string description;
    std::map<int, std::string> errorTexts;
    double delayMs = 0.0;
    bool delayInUse = false;
    std::atomic<HostCallback*> host{nullptr};
    // Name of the property involved in the latest failing property operation (and of every
    // property read); appended to the texts of codes 2 to 5.
    std::string lastPropertyName;
    std::string parentId;

private:
    void AcquireDeviceLock() const {
        deviceLock.lock();
        if (lockDepth++ == 0) lockOwner.store(std::this_thread::get_id());
    }

    // Texts logged under the lock go to the host after its outermost release, outside it; a
    // host log that throws loses its own text only (exceptions do not leave the release).
    void ReleaseDeviceLock() const noexcept {
        std::vector<std::string> logs;
        if (--lockDepth == 0) {
            lockOwner.store(std::thread::id());
            logs.swap(pendingLogs);
        }
        deviceLock.unlock();
        for (const std::string& text : logs) {
            // Read for every text: a host that deletes the device from its log cuts the link.
            HostCallback* callback = host;
            if (callback == nullptr) return;
            try {
                callback->Log(const_cast<DeviceBase*>(this), text.c_str(), false);
            } catch (...) {
                // The host's log failed; the operation that logged has finished regardless.
            }
        }
    }

    mutable std::recursive_mutex deviceLock;
    // The thread holding the device lock, and how often it holds it; both change only while
    // the lock is held.
    mutable std::atomic<std::thread::id> lockOwner{};
    mutable unsigned lockDepth = 0;
    // Texts logged while the device lock was held, sent when it is released.
    mutable std::vector<std::string> pendingLogs;
    mutable std::mutex labelLock;

    // The named property; when missing, records the name and returns null.
    dev::Property* FindOrRecord(const char* name) {
        dev::Property* property = FindProperty(name);
        if (!property) lastPropertyName = TextOrEmpty(name);
        return property;
    }

    // Common first steps of the sequence operations: the property must exist and, after its
    // SequenceableCheck action, be sequenceable.
    int SequenceCheck(const char* name, dev::Property*& property) {
        property = FindOrRecord(name);
        if (!property) return kInvalidPropertyName;
        property->InvokeAction(dev::SequenceableCheck);
        if (!property->IsSequenceable()) {
            lastPropertyName = TextOrEmpty(name);
            return kPropertyNotSequenceable;
        }
        return 0;
    }
};
