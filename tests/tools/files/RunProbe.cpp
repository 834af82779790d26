// Loaded into brcam with LD_PRELOAD by the file checks. Kills the process with SIGKILL right
// after one chosen write reached the file, so that a check can stop a run between two writes
// of its choosing instead of at a random moment; counts the threads the process started; logs
// and holds the requests to write a file's bytes to the disk (sync_file_range).
//
// KILL_AFTER_WRITE=pwrite:BYTES:N   after the Nth pwrite of exactly BYTES bytes
// KILL_AFTER_WRITE=rename:ENDING:N  after the Nth rename onto a name that ends with ENDING
// THREADS_STARTED_FILE=PATH         the number of threads started, written there at exit
// WRITE_BACK_LOG=PATH               a line "OFFSET BYTES" per sync_file_range, appended there
// HOLD_WRITE_BACK=BYTES|forever     the first sync_file_range returns only once BYTES more
//                                   were written with pwrite (forever: never), as a request
//                                   blocked on a full disk queue would
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Plan {
    std::string call;  // "pwrite" or "rename"; empty: kill nothing
    std::string what;  // the byte count or the name's ending
    long nth = 0;
};

Plan ReadPlan() {
    Plan plan;
    const char* text = std::getenv("KILL_AFTER_WRITE");
    if (!text) return plan;
    const std::string request = text;
    const auto first = request.find(':');
    const auto last = request.rfind(':');
    if (first == std::string::npos || last == first) return plan;
    plan.call = request.substr(0, first);
    plan.what = request.substr(first + 1, last - first - 1);
    plan.nth = std::atol(request.c_str() + last + 1);
    return plan;
}

const Plan& ThePlan() {
    static const Plan plan = ReadPlan();
    return plan;
}

std::atomic<long> matches{0};

// Counts a matching call and kills the process at the chosen one.
void Count() {
    if (matches.fetch_add(1) + 1 == ThePlan().nth) ::kill(::getpid(), SIGKILL);
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Bytes written with pwrite so far, for HOLD_WRITE_BACK. Never destroyed: a request held
// forever still waits on it while the process exits.
struct Written {
    std::mutex mutex;
    std::condition_variable more;
    std::uint64_t bytes = 0;  // guarded by mutex
};
Written& TheWritten() {
    static Written* const written = new Written;
    return *written;
}

ssize_t AfterWrite(ssize_t result, std::size_t bytes) {
    if (result > 0) {
        Written& written = TheWritten();
        {
            std::lock_guard<std::mutex> lock(written.mutex);
            written.bytes += static_cast<std::uint64_t>(result);
        }
        written.more.notify_all();
    }
    const Plan& plan = ThePlan();
    if (result >= 0 && plan.call == "pwrite" && std::to_string(bytes) == plan.what) Count();
    return result;
}

std::atomic<long> threadsStarted{0};

// Writes the count of threads started where THREADS_STARTED_FILE says, at the process's exit.
struct ThreadReport {
    ~ThreadReport() {
        const char* path = std::getenv("THREADS_STARTED_FILE");
        if (!path) return;
        if (std::FILE* file = std::fopen(path, "w")) {
            std::fprintf(file, "%ld\n", threadsStarted.load());
            std::fclose(file);
        }
    }
} threadReport;

}  // namespace

extern "C" {

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                   void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = Next<Create>("pthread_create");
    const int result = next(thread, attributes, body, argument);
    if (result == 0) ++threadsStarted;
    return result;
}

ssize_t pwrite(int descriptor, const void* data, std::size_t bytes, off_t offset) {
    using Pwrite = ssize_t (*)(int, const void*, std::size_t, off_t);
    static const Pwrite next = Next<Pwrite>("pwrite");
    return AfterWrite(next(descriptor, data, bytes, offset), bytes);
}

ssize_t pwrite64(int descriptor, const void* data, std::size_t bytes, off_t offset) {
    using Pwrite = ssize_t (*)(int, const void*, std::size_t, off_t);
    static const Pwrite next = Next<Pwrite>("pwrite64");
    return AfterWrite(next(descriptor, data, bytes, offset), bytes);
}

int sync_file_range(int descriptor, off64_t offset, off64_t bytes, unsigned int flags) {
    using SyncFileRange = int (*)(int, off64_t, off64_t, unsigned int);
    static const SyncFileRange next = Next<SyncFileRange>("sync_file_range");
    static std::atomic<bool> held{false};
    if (const char* path = std::getenv("WRITE_BACK_LOG")) {
        const std::string line = std::to_string(offset) + " " + std::to_string(bytes) + "\n";
        const int log = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log >= 0) {
            const ssize_t logged = ::write(log, line.data(), line.size());
            (void)logged;
            ::close(log);
        }
    }
    const char* hold = std::getenv("HOLD_WRITE_BACK");
    if (hold && !held.exchange(true)) {
        const bool forever = std::strcmp(hold, "forever") == 0;
        const std::uint64_t more = std::strtoull(hold, nullptr, 10);
        Written& written = TheWritten();
        std::unique_lock<std::mutex> lock(written.mutex);
        const std::uint64_t until = written.bytes + more;
        written.more.wait(lock, [&] { return !forever && written.bytes >= until; });
    }
    return next(descriptor, offset, bytes, flags);
}

int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const Rename next = Next<Rename>("rename");
    const int result = next(from, to);
    const Plan& plan = ThePlan();
    const std::size_t length = std::strlen(to);
    if (result == 0 && plan.call == "rename" && length >= plan.what.size() &&
        std::strcmp(to + length - plan.what.size(), plan.what.c_str()) == 0) {
        Count();
    }
    return result;
}
}
