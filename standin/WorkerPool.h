// The threads that run started jobs, and the count of jobs whose notification has not returned.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace standin {

// Runs submitted tasks on its own threads. Each free thread takes a queued task at random, so
// tasks finish out of order and several at once.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool(); // runs what is still queued, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Submit(std::function<void()> task);
    static bool OnWorkerThread();

private:
    void Work(unsigned seed);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::function<void()>> queue_;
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
