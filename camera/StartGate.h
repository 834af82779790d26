// The gate between a start that waits for the host and the destruction of its camera.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

// StartSequence asks the host to prepare before it touches the camera's state, and a host may
// delete the camera meanwhile (from inside its preparation, or on another thread). The start
// keeps its own reference to the gate, so that it can learn afterwards whether the camera still
// exists without touching the camera; the destructor closes the gate and waits only for a start
// that has passed it, which no longer calls the host. Any thread.
class StartGate {
public:
    // Whether the camera still exists.
    bool IsOpen() const {
        std::lock_guard<std::mutex> guard(lock);
        return open;
    }

    // A start that has passed the gate: the camera is not destroyed before it is released.
    class Passage {
    public:
        explicit Passage(std::shared_ptr<StartGate> gate) : gate(std::move(gate)) {
            std::lock_guard<std::mutex> guard(this->gate->lock);
            entered = this->gate->open;
            if (entered) ++this->gate->inside;
        }
        ~Passage() {
            if (!entered) return;
            {
                std::lock_guard<std::mutex> guard(gate->lock);
                --gate->inside;
            }
            gate->left.notify_all();
        }
        Passage(const Passage&) = delete;
        Passage& operator=(const Passage&) = delete;

        // False when the camera was destroyed before the start came through.
        explicit operator bool() const { return entered; }

    private:
        std::shared_ptr<StartGate> gate;
        bool entered = false;
    };

    // The camera is to be destroyed later (deleted from its own sequence thread): no start
    // passes any more. Waits for nothing.
    void Shut() {
        std::lock_guard<std::mutex> guard(lock);
        open = false;
    }

    // The camera is being destroyed: no start passes any more; waits for those that have.
    void Close() {
        std::unique_lock<std::mutex> guard(lock);
        open = false;
        left.wait(guard, [&] { return inside == 0; });
    }

private:
    mutable std::mutex lock;
    std::condition_variable left;
    bool open = true;
    int inside = 0;
};
