// A device module loaded as the host loads it: the file, its nine exports and its catalogue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/Device.h"
#include "host/HostProtocol.h"
#include "tools/standin_host/SharedLibrary.h"

namespace standin {

// The simulated driver reads the camera model to simulate from this variable whenever a camera
// is opened ("mono", "color", "color-roi"); front ends set it for their --model or model=.
constexpr const char* kSimulatedModelVariable = "BRCAMD_MODEL";

struct CatalogueEntry {
    std::string name;
    int type = 0;
    std::string description;
};

// Deletes a device through the module that created it; keeps that module loaded until then.
class DeviceDeleter {
public:
    using DeleteFunction = void (*)(dev::Device*);
    DeviceDeleter() = default;
    DeviceDeleter(std::shared_ptr<const SharedLibrary> library, DeleteFunction deleteDevice)
        : library(std::move(library)), deleteDevice(deleteDevice) {}
    void operator()(dev::Device* device) const;

private:
    std::shared_ptr<const SharedLibrary> library;
    DeleteFunction deleteDevice = nullptr;
};

using DevicePtr = std::unique_ptr<dev::Device, DeviceDeleter>;

class Module {
public:
    // Loads the file, resolves the nine exports and checks the interface version.
    // Throws HostError naming the file and the problem.
    static std::unique_ptr<Module> Load(const std::string& path);

    const std::string& Path() const { return library->Path(); }

    void InitializeModuleData();
    int ModuleVersion() const;
    int InterfaceVersion() const;
    std::vector<CatalogueEntry> Catalogue() const;
    // The name of the first camera in the catalogue; throws HostError when there is none.
    std::string FirstCamera() const;

    // Creates a device by catalogue name; throws HostError when the module refuses.
    DevicePtr CreateDevice(const std::string& name) const;

private:
    struct Exports {
        void (*initializeModuleData)();
        dev::Device* (*createDevice)(const char*);
        void (*deleteDevice)(dev::Device*);
        unsigned (*getNumberOfDevices)();
        bool (*getDeviceName)(unsigned, char*, unsigned);
        bool (*getDeviceType)(const char*, int*);
        bool (*getDeviceDescription)(const char*, char*, unsigned);
        int (*getModuleVersion)();
        int (*getDeviceInterfaceVersion)();
    };

    Module(std::shared_ptr<SharedLibrary> library, const Exports& exports);

    std::shared_ptr<SharedLibrary> library;
    Exports exports;
};

}  // namespace standin
