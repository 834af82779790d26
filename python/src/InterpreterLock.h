// Running C++ work without Python's interpreter lock, so that other Python threads and Ctrl-C
// keep working while the camera is busy.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace brcampy {

// Releases the interpreter lock for a scope, like py::gil_scoped_release, but takes it back
// in a destructor that may throw: at interpreter exit a daemon thread that takes the lock back
// is ended by a forced unwind, which a non-throwing destructor would turn into std::terminate.
class Unlocked {
public:
    Unlocked() : state(PyEval_SaveThread()) {}
    ~Unlocked() noexcept(false) { PyEval_RestoreThread(state); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    PyThreadState* state;
};

// Runs `work` without the interpreter lock. An exception it throws is held until the lock is
// back, so that the lock is never retaken while an exception unwinds (which, for a daemon
// thread at exit, would also end in std::terminate).
template <typename Work>
auto WithoutLock(Work&& work) -> decltype(work()) {
    using Result = decltype(work());
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        {
            Unlocked unlocked;
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<Result> result;
        {
            Unlocked unlocked;
            try {
                result.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
}

}  // namespace brcampy
