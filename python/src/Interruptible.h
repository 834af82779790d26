// Device calls that Ctrl-C can leave: a snap waits its snap delay and the driver's readout,
// which cannot be cut short. The call runs on a thread of its own; the Python thread waits for it
// without the interpreter lock and raises KeyboardInterrupt (or whatever a signal handler raises)
// as soon as one comes, while the call runs on to its end with the session's mutex held, so the
// next call waits for it.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "python/src/InterpreterLock.h"

namespace brcampy {

// How often a wait looks for Ctrl-C.
constexpr std::chrono::milliseconds kSignalPoll{50};

// Runs `work` (which must own, or share ownership of, everything it uses: it may outlive the
// caller) and returns its result or rethrows its exception. Called with the interpreter lock;
// `work` runs without it and must not touch Python objects.
template <typename Work>
auto Interruptibly(Work work) -> decltype(work()) {
    using Result = decltype(work());
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    struct Outcome {
        std::mutex mutex;  // guards everything below
        std::condition_variable finished;
        bool done = false;
        std::optional<Stored> result;
        std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, work = std::move(work)]() mutable {
        std::optional<Stored> result;
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                result.emplace(true);
            } else {
                result.emplace(work());
            }
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->result = std::move(result);
        outcome->failure = failure;
        outcome->done = true;
        outcome->finished.notify_all();
    }).detach();
    for (;;) {
        const bool done = WithoutLock([&] {
            std::unique_lock<std::mutex> lock(outcome->mutex);
            return outcome->finished.wait_for(lock, kSignalPoll, [&] { return outcome->done; });
        });
        if (done) break;
        if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
    }
    std::lock_guard<std::mutex> lock(outcome->mutex);
    if (outcome->failure) std::rethrow_exception(outcome->failure);
    if constexpr (!std::is_void_v<Result>) return std::move(*outcome->result);
}

}  // namespace brcampy
