// brcam.check: the conformance run from Python, its results as plain values for the Python layer
// (brcam/_check.py makes them objects).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

namespace brcampy {

namespace py = pybind11;

// Runs every check against the camera `device` ("": the first) of the module `modulePath`, the
// simulator's `model` chosen for the whole run ("": as it is), after writing `settings` in
// order (they count as the values before the run). Returns a dict with "module", "device",
// "checks" (a dict per check), "interrupted", "seconds", "values_before", "values_after",
// "region_before", "region_after". Called with the interpreter lock: the run goes on a thread
// of its own while this waits without it; Ctrl-C ends the run, which puts the values back, and
// is raised once it has. Raises ModuleError for a file that is not a camera module.
py::dict RunCheck(const std::string& modulePath, const std::string& model,
                  const std::string& device, const std::string& label, bool quick,
                  const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace brcampy
