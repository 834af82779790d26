// Loading a device module and calling its exports.
#include "tools/standin_host/Module.h"

#include <array>
#include <utility>

#include "tools/standin_host/HostError.h"

#if defined(_WIN32)
#include "host/msvc/MsvcModuleDevice.h"
#endif

namespace standin {

namespace {

constexpr unsigned kTextBufferSize = 1024;

template <typename Function>
Function Resolve(const SharedLibrary& library, const char* name) {
    // `Function` is the type of the Exports field being filled. The cast cannot check it against
    // the module, so each field's signature must match what the module exports under that name.
    void* address = library.Symbol(name);
    if (!address) {
        throw HostError("module " + library.Path() + " does not export " + name +
                        "; it is not a device module of this host");
    }
    return reinterpret_cast<Function>(address);
}

}  // namespace

// A Windows module speaks the MSVC C++ ABI (docs/windows.md): this host calls its devices
// through an adapter, and the module gets back the device it made.
void DeviceDeleter::operator()(dev::Device* device) const {
    // A default-constructed deleter has no function to call, so it leaves the device alone.
    if (device && deleteDevice) {
#if defined(_WIN32)
        // CreateDevice wraps each device in this adapter on Windows, which is what makes the
        // downcast valid. The adapter is freed when the block ends, after the module has deleted
        // its own device.
        std::unique_ptr<msvcabi::MsvcModuleDevice> adapter(
            static_cast<msvcabi::MsvcModuleDevice*>(device));
        deleteDevice(adapter->ModuleDevice());
#else
        deleteDevice(device);
#endif
    }
}

// Opens the library, resolves the exports and compares the interface version before a Module
// exists. A throw on the way drops the only reference to the library, so no half-loaded module is
// left behind.
std::unique_ptr<Module> Module::Load(const std::string& path) {
    std::string reason;
    std::shared_ptr<SharedLibrary> library = SharedLibrary::Open(path, reason);
    if (!library) {
        throw HostError("cannot load module " + path + ": " + reason);
    }
    Exports exports{};
    exports.initializeModuleData =
        Resolve<decltype(exports.initializeModuleData)>(*library, "InitializeModuleData");
    exports.createDevice = Resolve<decltype(exports.createDevice)>(*library, "CreateDevice");
    exports.deleteDevice = Resolve<decltype(exports.deleteDevice)>(*library, "DeleteDevice");
    exports.getNumberOfDevices =
        Resolve<decltype(exports.getNumberOfDevices)>(*library, "GetNumberOfDevices");
    exports.getDeviceName = Resolve<decltype(exports.getDeviceName)>(*library, "GetDeviceName");
    exports.getDeviceType = Resolve<decltype(exports.getDeviceType)>(*library, "GetDeviceType");
    exports.getDeviceDescription =
        Resolve<decltype(exports.getDeviceDescription)>(*library, "GetDeviceDescription");
    exports.getModuleVersion =
        Resolve<decltype(exports.getModuleVersion)>(*library, "GetModuleVersion");
    exports.getDeviceInterfaceVersion =
        Resolve<decltype(exports.getDeviceInterfaceVersion)>(*library, "GetDeviceInterfaceVersion");

    // The first export called, and the only one before the versions are known to agree: the others
    // exchange devices and data whose layout depends on that version.
    const int version = exports.getDeviceInterfaceVersion();
    if (version != kDeviceInterfaceVersion) {
        throw HostError("module " + path + " was built for device interface version " +
                        std::to_string(version) + ", this host needs version " +
                        std::to_string(kDeviceInterfaceVersion));
    }
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<Module>(new Module(std::move(library), exports));
}

Module::Module(std::shared_ptr<SharedLibrary> library, const Exports& exports)
    : library(std::move(library)), exports(exports) {}

void Module::InitializeModuleData() { exports.initializeModuleData(); }

int Module::ModuleVersion() const { return exports.getModuleVersion(); }

int Module::InterfaceVersion() const { return exports.getDeviceInterfaceVersion(); }

// Asks for each name by index, then for the type and description by that name. The list is built
// anew on every call, so callers that need it repeatedly should keep it.
std::vector<CatalogueEntry> Module::Catalogue() const {
    std::vector<CatalogueEntry> entries;
    const unsigned count = exports.getNumberOfDevices();
    for (unsigned index = 0; index < count; ++index) {
        std::array<char, kTextBufferSize> name{};
        if (!exports.getDeviceName(index, name.data(), kTextBufferSize)) {
            throw HostError("module " + Path() + " lists " + std::to_string(count) +
                            " devices but gives no name for device " + std::to_string(index));
        }
        CatalogueEntry entry;
        entry.name = name.data();
        // The result is not checked: the type stays 0 if the module writes none.
        exports.getDeviceType(name.data(), &entry.type);
        std::array<char, kTextBufferSize> description{};
        // A missing description is no error, unlike a missing name; the entry keeps an empty one.
        if (exports.getDeviceDescription(name.data(), description.data(), kTextBufferSize)) {
            entry.description = description.data();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// First means the module's own order, as Catalogue lists it.
std::string Module::FirstCamera() const {
    for (const CatalogueEntry& entry : Catalogue()) {
        if (entry.type == kCameraDeviceType) return entry.name;
    }
    throw HostError("module " + Path() + " offers no camera");
}

DevicePtr Module::CreateDevice(const std::string& name) const {
    dev::Device* device = exports.createDevice(name.c_str());
    if (!device) {
        throw HostError("module " + Path() + " cannot create a device named \"" + name + "\"");
    }
#if defined(_WIN32)
    std::unique_ptr<msvcabi::MsvcModuleDevice> adapter;
    // Until the adapter exists nothing owns the device, so a failure to build it must give the
    // device back to the module before the error goes on.
    try {
        adapter = std::make_unique<msvcabi::MsvcModuleDevice>(device);
    } catch (...) {
        exports.deleteDevice(device);
        throw;
    }
    // The adapter becomes the device the host sees. The deleter unwraps it again, so the two must
    // change together.
    return DevicePtr(adapter.release(), DeviceDeleter(library, exports.deleteDevice));
#else
    // The deleter holds its own share of the library, so a device may outlive the Module that made
    // it and its code stays mapped until it is deleted.
    return DevicePtr(device, DeviceDeleter(library, exports.deleteDevice));
#endif
}

}  // namespace standin
