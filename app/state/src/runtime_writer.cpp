#include "rure/app/state/runtime_writer.hpp"

#include <utility>

#include <rerud/base/log.hpp>
#include <rure/app/runtime/thread.hpp>

namespace rure::app::state {

namespace {
const std::shared_ptr<spdlog::logger>& runtime_writer_log() {
    static const auto logger = rerud::base::log::get("rure_app::state");
    return logger;
}
}  // namespace

RuntimeWriter::RuntimeWriter(Write write) : write_(std::move(write)) {}

RuntimeWriter::~RuntimeWriter() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();  // the thread writes what is still pending first
}

bool RuntimeWriter::submit(std::string text) {
    std::unique_lock lock(mutex_);
    if (newest_ && *newest_ == text) return false;
    newest_ = text;
    const std::uint64_t generation = ++generation_;
    if (!thread_.joinable() && !thread_failed_ && !write_through_) {
        auto started = runtime::spawn_thread("rure-state-save", [this] { run(); });
        if (started) {
            thread_ = std::move(*started);
        } else {
            thread_failed_ = true;
            runtime_writer_log()->warn("runtime state writer thread: {} — writing on the caller's thread",
                                       started.error());
        }
    }
    if (thread_failed_ || write_through_) {
        pending_.reset();  // superseded by this record; the thread must not write it under its number
        lock.unlock();
        write_one(generation, text);
        return true;
    }
    pending_ = std::move(text);
    lock.unlock();
    wake_.notify_one();
    return true;
}

void RuntimeWriter::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = generation_;
    settled_.wait(lock, [&] { return done_ >= target; });
}

void RuntimeWriter::flush_and_write_through() {
    {
        const std::lock_guard lock(mutex_);
        write_through_ = true;
    }
    flush();
}

void RuntimeWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return pending_.has_value() || stopping_; });
        if (!pending_) return;
        const std::string text = std::move(*pending_);
        pending_.reset();
        const std::uint64_t generation = generation_;
        lock.unlock();
        write_one(generation, text);
        lock.lock();
    }
}

void RuntimeWriter::write_one(std::uint64_t generation, const std::string& text) {
    const std::lock_guard one_at_a_time(write_mutex_);
    {
        const std::lock_guard lock(mutex_);
        if (generation <= done_) return;  // a newer record is already on disk
    }
    auto written = write_(text);
    if (!written) runtime_writer_log()->warn("runtime state not saved: {}", written.error().text());
    {
        const std::lock_guard lock(mutex_);
        // Forgotten, so the same record handed over again is tried again.
        if (!written && generation == generation_) newest_.reset();
        if (generation > done_) done_ = generation;
    }
    settled_.notify_all();
}

}  // namespace rure::app::state
