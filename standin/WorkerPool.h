// The threads that run started jobs, and the count of jobs whose notification has not returned.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace standin {

// Runs submitted tasks on its own threads. Each free thread takes a queued task at random, so
// tasks finish out of order and several at once, or the oldest one in fifo order.
class WorkerPool {
public:
    struct Options {
        unsigned threads = 4;
        bool fifo = false;
        bool gated = false; // tasks are taken only while the gate is open, see Opened
    };

    explicit WorkerPool(const Options& options);
    ~WorkerPool(); // runs what is still queued, gate or not, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Submit(std::function<void()> task);
    static bool OnWorkerThread();

    // A gated pool takes tasks only between Opened and the matching Closed; calls may nest and
    // come from several threads. A task already taken runs to its end.
    void Opened();
    void Closed();

private:
    void Work(unsigned seed);
    bool MayTake() const; // under mutex_

    const Options options_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    unsigned openings_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Jobs started but not yet notified to the end. WaitIdle() returns once the count is back at zero.
class JobCount {
public:
    void Add();
    void Done();
    void WaitIdle();

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    unsigned long long running_ = 0;
};

// Lets one thread wait until another has finished something (a one-shot event).
class Signal {
public:
    void Set();
    void Wait();

private:
    std::mutex mutex_;
    std::condition_variable set_;
    bool isSet_ = false;
};

} // namespace standin
