// The checks of the camera's life: the catalogue, Initialize, Shutdown and Initialize again, and
// the values put back at the end.
#include <chrono>
#include <memory>

#include "host/HostProtocol.h"
#include "tools/conformance/CameraFacts.h"
#include "tools/conformance/Checks.h"
#include "tools/standin_host/Wording.h"

namespace conformance {

namespace {

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr milliseconds kCatalogueBound{5000};
// Also the bound of "shutdown and initialize", where it has to cover the shutdown, the new camera,
// a read of every property and a snap.
constexpr milliseconds kInitializeBound{30000};
constexpr milliseconds kPutBackBound{30000};

}  // namespace

// Asks the module only and never the check's camera, so it can run before one is open.
void CheckCatalogue(CheckSequence& sequence, standin::Module& module,
                    const std::string& deviceName) {
    sequence.Run("catalogue", "the module's versions and its catalogue name the camera",
                 kCatalogueBound, [&module, &deviceName](CheckContext& check) {
                     const int interfaceVersion = module.InterfaceVersion();
                     check.Figure("moduleVersion", module.ModuleVersion());
                     check.Figure("interfaceVersion", interfaceVersion);
                     // Tested before the catalogue is read, so a module with another interface
                     // version fails with that reason. Both versions are already noted as figures
                     // by then.
                     if (interfaceVersion != kDeviceInterfaceVersion) {
                         throw CheckFailed("the module speaks device interface version " +
                                           std::to_string(interfaceVersion) +
                                           ", this host version " +
                                           std::to_string(kDeviceInterfaceVersion));
                     }
                     const std::vector<standin::CatalogueEntry> entries = module.Catalogue();
                     check.Figure("devices", static_cast<double>(entries.size()));
                     for (const standin::CatalogueEntry& entry : entries) {
                         // The first entry with the name decides: it either fails the check or
                         // passes it through the return below. Leaving the loop means that no
                         // entry had the name.
                         if (entry.name != deviceName) continue;
                         if (entry.type != kCameraDeviceType) {
                             throw CheckFailed("\"" + deviceName + "\" has device type " +
                                               std::to_string(entry.type) + ", not a camera's (" +
                                               std::to_string(kCameraDeviceType) + ")");
                         }
                         if (entry.description.empty()) {
                             throw CheckFailed("\"" + deviceName + "\" has no description");
                         }
                         check.Say(deviceName + " \"" + entry.description + "\", module version " +
                                   std::to_string(module.ModuleVersion()) + ", interface version " +
                                   std::to_string(interfaceVersion));
                         return;
                     }
                     throw CheckFailed("the catalogue does not list \"" + deviceName + "\"");
                 });
}

// `place` owns the camera, and the sequence gets a plain pointer to it. Whoever deletes or
// replaces the camera must therefore clear or renew that pointer, as the shutdown check does.
void CheckInitialize(CheckSequence& sequence, CameraPlace& place,
                     const std::function<void(standin::HostedCamera&)>& prepare) {
    sequence.Run("initialize", "the camera is created and initialised", kInitializeBound,
                 [&sequence, &place, &prepare](CheckContext& check) {
                     const Clock::time_point start = Clock::now();
                     // When the constructor throws, nothing is assigned and the sequence is never
                     // given a camera.
                     place.camera = std::make_unique<standin::HostedCamera>(
                         place.module, place.host, place.deviceName, place.label);
                     const double ms = MsSince(start);
                     check.Figure("initializeMs", ms);
                     // Runs after the time is taken, so it does not count in initializeMs, and
                     // before the sequence learns of the camera: if it throws, the later checks do
                     // not get a half prepared one. An empty function is allowed.
                     if (prepare) prepare(*place.camera);
                     sequence.SetCamera(place.camera.get());
                     check.Say(std::to_string(place.camera->PropertyNames().size()) +
                               " properties in " + standin::Fixed(ms, 1) + " ms");
                 });
    // The pointer decides, not the result of the check. A camera that came up but took longer than
    // the bound fails the check, yet the later checks still run.
    if (!sequence.Camera()) sequence.Halt("the camera did not initialise");
}

void CheckShutdownAndInitialize(CheckSequence& sequence, CameraPlace& place) {
    sequence.Run("shutdown and initialize",
                 "Shutdown, the camera deleted, created and initialised again: it works as before",
                 kInitializeBound, [&sequence, &place](CheckContext& check) {
                     standin::HostedCamera& camera = check.Camera();
                     // Kept as a copy for the comparison further down, when the camera they came
                     // from is gone.
                     const std::vector<std::string> names = camera.PropertyNames();
                     Clock::time_point start = Clock::now();
                     camera.Shutdown();
                     const double shutdownMs = MsSince(start);
                     check.Figure("shutdownMs", shutdownMs);
                     // The camera's connection is closed: nothing may call it any more.
                     sequence.SetCamera(nullptr);
                     // Deleted before the new one is made; assigning over it would create the
                     // second camera while the first still existed. The reference `camera` must
                     // not be used from here on.
                     place.camera.reset();
                     check.Step();
                     start = Clock::now();
                     try {
                         place.camera = std::make_unique<standin::HostedCamera>(
                             place.module, place.host, place.deviceName, place.label);
                     } catch (...) {
                         // Halting makes the later checks skip with this reason, while the error
                         // thrown on fails this check with the camera's own words.
                         sequence.Halt("the camera did not initialise again");
                         throw;
                     }
                     const double initializeMs = MsSince(start);
                     check.Figure("initializeMs", initializeMs);
                     sequence.SetCamera(place.camera.get());
                     // The keeper has to move to the new camera before the next step that can
                     // throw, because values are put back after a failed check as well. Before
                     // "initialize" has supplied one, there may be no keeper.
                     if (sequence.Keeper()) sequence.Keeper()->Rebind(*place.camera);
                     check.Step();
                     standin::HostedCamera& again = *place.camera;
                     // Names and their order both count, so the same number of properties under
                     // other names fails too.
                     if (again.PropertyNames() != names) {
                         throw CheckFailed("the camera has " +
                                           std::to_string(again.PropertyNames().size()) +
                                           " properties after it was initialised again, " +
                                           std::to_string(names.size()) + " before");
                     }
                     // The values are not looked at; a property that cannot be read throws and
                     // fails the check.
                     for (const std::string& name : names) again.Read(name);
                     const standin::Frame frame = again.Snap();
                     check.Say("shut down in " + standin::Fixed(shutdownMs, 1) +
                               " ms, initialised again in " + standin::Fixed(initializeMs, 1) +
                               " ms; every property reads, a snap gives " +
                               SizeText({frame.width, frame.height}));
                 });
}

void CheckValuesPutBack(CheckSequence& sequence) {
    sequence.RunFinal(
        "values put back", "every value the checks changed is as it was before the run",
        kPutBackBound, [&sequence](CheckContext& check) {
            ValueKeeper* keeper = sequence.Keeper();
            // This test comes first: no keeper means that there was nothing to put back, which is
            // a skip. A keeper without a camera means that values may be left changed, which is a
            // failure.
            if (!keeper) throw CheckSkipped("the camera was never open");
            if (!sequence.Camera()) {
                throw CheckFailed("the camera is gone (it did not initialise again): its values " +
                                  std::string("could not be put back"));
            }
            // Must come before the lists of restored values and problems are read, so that they
            // include this last attempt.
            keeper->PutBack();
            const std::vector<std::string> restored = keeper->EverPutBack();
            // Noted before the problems are tested, so the figure is set even when the check then
            // fails.
            check.Figure("valuesPutBack", static_cast<double>(restored.size()));
            if (!keeper->Problems().empty()) {
                throw CheckFailed("could not put back " + standin::Join(keeper->Problems()));
            }
            check.Say(restored.empty()
                          ? std::string("no value needed putting back")
                          : "every value as before the run; put back " + standin::Join(restored));
        });
}

}  // namespace conformance
