// Fuzz target: the live view's request reader, fed arbitrary bytes in arbitrary reads. A
// request must read the same whatever the reads' sizes, and the canonical request it becomes
// must read back as itself, so that the router can never see a request end elsewhere.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/liveview/RequestReader.h"

namespace {

struct Outcome {
    liveview::RequestReader::Step step = liveview::RequestReader::Step::NeedMore;
    std::size_t used = 0;
    std::string request;
    int status = 0;
};

// Feeds `bytes` in reads whose sizes cycle through `sizes` (each 1 to 256).
Outcome Read(const std::string& bytes, const std::string& sizes,
             const liveview::RequestBounds& bounds = {}) {
    liveview::RequestReader reader(bounds);
    Outcome outcome;
    std::size_t turn = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t piece =
            sizes.empty() ? bytes.size()
                          : 1 + static_cast<unsigned char>(sizes[turn++ % sizes.size()]);
        const std::size_t n = std::min(piece, bytes.size() - at);
        std::size_t used = 0;
        outcome.step = reader.Feed(bytes.data() + at, n, used);
        if (used > n) std::abort();
        outcome.used += used;
        at += n;
        if (outcome.step != liveview::RequestReader::Step::NeedMore) break;
        if (used != n) std::abort();  // bytes left over only once the request is whole
    }
    if (outcome.step == liveview::RequestReader::Step::Ready) outcome.request = reader.Request();
    if (outcome.step == liveview::RequestReader::Step::Refused) outcome.status = reader.Status();
    return outcome;
}

}  // namespace

// The first byte says how many of the next bytes give the sizes of the reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t sizesLength = std::min<std::size_t>(data[0] % 8, size - 1);
    const std::string sizes(reinterpret_cast<const char*>(data) + 1, sizesLength);
    const std::string bytes(reinterpret_cast<const char*>(data) + 1 + sizesLength,
                            size - 1 - sizesLength);

    const Outcome whole = Read(bytes, "");
    const Outcome pieces = Read(bytes, sizes);
    if (whole.step != pieces.step || whole.used != pieces.used || whole.request != pieces.request ||
        whole.status != pieces.status) {
        std::abort();
    }
    if (whole.step == liveview::RequestReader::Step::Refused &&
        (whole.status < 400 || whole.status > 599)) {
        std::abort();
    }
    if (whole.step == liveview::RequestReader::Step::Ready) {
        // The canonical head may be a little longer (a space after each colon, CRLF for LF,
        // a Content-Length line), so it is read back with room for that.
        liveview::RequestBounds looser;
        looser.headBytes *= 2;
        looser.headLines += 2;
        const Outcome again = Read(whole.request, sizes, looser);
        if (again.step != liveview::RequestReader::Step::Ready || again.request != whole.request ||
            again.used != whole.request.size()) {
            std::abort();
        }
    }
    return 0;
}
