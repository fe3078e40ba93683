#include "standin/WorkerPool.h"

#include <random>
#include <utility>

namespace standin {
namespace {
thread_local bool onWorker = false;
}

WorkerPool::WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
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

void WorkerPool::Work(unsigned seed) {
    onWorker = true;
    std::minstd_rand random(seed);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return; // stopping, and nothing left to run
            std::swap(queue_[random() % queue_.size()], queue_.back());
            task = std::move(queue_.back());
            queue_.pop_back();
        }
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
