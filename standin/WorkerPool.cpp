/*
 * Worker threads drain one shared queue of tasks. One mutex guards the queue, the stop flag and
 * the count of openings, and Submit, Opened and the destructor change these under it and then wake
 * threads, which check MayTake again before they take anything. Destruction lets the queue run
 * empty before the threads end. JobCount and Signal are separate waits, each with a mutex and
 * condition of its own.
 */
#include "standin/WorkerPool.h"

#include <random>
#include <utility>

namespace standin {
namespace {
thread_local bool onWorker = false;
}

WorkerPool::WorkerPool(const Options& options) : options_(options) {
    // Seeds count from 1 because minstd_rand turns a seed of 0 into 1, which would give the first
    // two threads the same sequence.
    for (unsigned i = 0; i < options.threads; ++i)
        threads_.emplace_back([this, i] { Work(i + 1); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void WorkerPool::Submit(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

bool WorkerPool::OnWorkerThread() { return onWorker; }

void WorkerPool::Opened() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++openings_;
    }
    wake_.notify_all();
}

void WorkerPool::Closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    --openings_;
}

bool WorkerPool::MayTake() const {
    return !queue_.empty() && (stopping_ || !options_.gated || openings_ > 0);
}

void WorkerPool::Work(unsigned seed) {
    onWorker = true;
    std::minstd_rand random(seed);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return MayTake() || (stopping_ && queue_.empty()); });
            if (queue_.empty())
                return; // stopping, and nothing left to run
            // Swapping the chosen task to the front lets both orders share the same pop_front
            // below.
            if (!options_.fifo)
                std::swap(queue_[random() % queue_.size()], queue_.front());
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run without the lock, so a task may itself call Submit or Opened.
        task();
    }
}

void JobCount::Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
}

void JobCount::Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0)
        idle_.notify_all();
}

void JobCount::WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

void Signal::Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    isSet_ = true;
    set_.notify_all();
}

void Signal::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    set_.wait(lock, [this] { return isSet_; });
}

} // namespace standin
