// A few threads as the blocking pool of tests and benchmarks; drains and joins when it goes.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <rerud/remote/io_loop.hpp>

namespace rerud::remote::testing_support {

class ThreadPool : public BlockingPool {
public:
    explicit ThreadPool(std::size_t threads = 2) {
        for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~ThreadPool() override {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& t : workers_) t.join();
    }
    void submit(std::function<void()> job) override {
        {
            std::lock_guard<std::mutex> g(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// A pool that hands its jobs to `inner`, except while held: then it keeps them until it is
// opened again. Shows what a session does without waiting for the pool.
class HeldPool : public BlockingPool {
public:
    explicit HeldPool(BlockingPool& inner) : inner_(inner) {}
    void hold() {
        std::lock_guard<std::mutex> g(mutex_);
        open_ = false;
    }
    void submit(std::function<void()> job) override {
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (!open_) {
                kept_.push_back(std::move(job));
                return;
            }
        }
        inner_.submit(std::move(job));
    }
    void open() {
        std::deque<std::function<void()>> kept;
        {
            std::lock_guard<std::mutex> g(mutex_);
            open_ = true;
            kept.swap(kept_);
        }
        for (auto& job : kept) inner_.submit(std::move(job));
    }
    // Jobs submitted while held.
    std::size_t kept() const {
        std::lock_guard<std::mutex> g(mutex_);
        return kept_.size();
    }

private:
    BlockingPool& inner_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> kept_;
    bool open_ = true;
};

}  // namespace rerud::remote::testing_support
