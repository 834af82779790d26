// The end of an exception at the MSVC-ABI boundary, for the halves built with the module or
// the host (the halves built for the MSVC ABI have no exceptions): no exception crosses into
// the other side's frames. A call that throws gives the boundary's failure value instead: 1
// ("Unknown error in the device") for a status, the zero of any other result.
#pragma once

namespace msvcabi {

template <typename Result>
struct BoundaryFailure {
    static Result Value() { return Result{}; }
};
template <>
struct BoundaryFailure<int> {
    static int Value() { return 1; }
};
template <>
struct BoundaryFailure<void> {
    static void Value() {}
};

// Runs `call` on the calling thread and returns its result, or the failure value.
template <typename Call>
auto CallAcross(Call&& call) noexcept -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        return BoundaryFailure<decltype(call())>::Value();
    }
}

}  // namespace msvcabi
