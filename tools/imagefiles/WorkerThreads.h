// Threads of one writer, started together once for its file and joined together at its end.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace imagefiles {

class WorkerThreads {
public:
    WorkerThreads() = default;
    // Joins the threads; their loops must have been told to end.
    ~WorkerThreads() { Join(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Starts `count` threads, each running `loop`. When the system gives fewer, `stop` is called
    // (it makes the loops return), the threads started are joined and WriteError says why, with
    // `what` ("cannot start writing NAME"). Runs on the owner's thread, holding none of the
    // locks the loops or `stop` take.
    void Start(unsigned count, const std::function<void()>& loop, const std::function<void()>& stop,
               const std::string& what);
    // Waits for every thread to return. Owner's thread; idempotent.
    void Join();
    bool Started() const { return !threads.empty(); }
    unsigned Count() const { return static_cast<unsigned>(threads.size()); }

private:
    std::vector<std::thread> threads;
};

}  // namespace imagefiles
