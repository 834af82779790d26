// The end of an exception at the MSVC-ABI boundary, for the halves built with the module or
// the host: no exception crosses into the other side's frames. A call that throws gives the
// boundary's failure value instead: 1 ("Unknown error in the device") for a status, the zero of
// any other result. A host callback that throws is also noted, and thrown again on the other
// side (Operations.h), as a Visual C++ host's exception reaches the module's loop.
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

// As CallAcross, for a host callback: a throw also sets `*thrown`, so that the other side can
// throw in its turn (Operations.h, PassOn).
template <typename Call>
auto CallAcross(int* thrown, Call&& call) noexcept -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        *thrown = 1;
        return BoundaryFailure<decltype(call())>::Value();
    }
}

}  // namespace msvcabi
