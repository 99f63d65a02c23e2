// The writer of "state.json" behind `AppState::update_runtime`. The caller encodes the new
// record under the state's inner lock and hands the text over; each text that differs from
// the newest one handed over gets the next generation number, an identical one is dropped.
// One thread ("rure-state-save") writes the newest generation with the durable atomic write,
// one write at a time: texts superseded while a write runs are never written, and an older
// generation never replaces a newer one on disk. A failed write is logged ("runtime state not
// saved: {}") and forgets the text, so the same record handed over again is written again.
// `flush` waits until everything handed over before it has been tried; the destructor flushes.
// The quit ends the process with _Exit while workers it does not stop (the backup, the update
// check, the idle watch) may still change the record, so its flush is `flush_and_write_through`:
// from then on each record is written on the caller's thread before `submit` returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <rerud/base/expected.hpp>
#include <rure/core/errors.hpp>

namespace rure::app::state {

class RuntimeWriter {
public:
    // Writes one encoded record (the real one: core::write_text_file to "state.json").
    using Write = std::function<rerud::base::expected<void, core::CoreError>(std::string_view text)>;

    explicit RuntimeWriter(Write write);
    RuntimeWriter(const RuntimeWriter&) = delete;
    RuntimeWriter& operator=(const RuntimeWriter&) = delete;
    ~RuntimeWriter();

    // Hands a record over; false when it equals the newest one handed over (nothing to write).
    // Without a writer thread (the system refused one) the record is written right here.
    bool submit(std::string text);
    // Returns once every record handed over before the call was written or failed.
    void flush();
    // `flush`, and every record handed over after it is written before its `submit` returns.
    void flush_and_write_through();

private:
    void run();
    // Writes `text` of `generation` and records the outcome; takes the lock itself.
    void write_one(std::uint64_t generation, const std::string& text);

    const Write write_;
    std::mutex write_mutex_;  // one write at a time, also without the thread
    std::mutex mutex_;
    std::condition_variable wake_;    // the thread: a new record or the end
    std::condition_variable settled_;  // flush: a write finished
    std::optional<std::string> newest_;  // the newest record handed over; none after its write failed
    std::uint64_t generation_ = 0;       // of the newest record handed over
    std::uint64_t done_ = 0;             // the newest generation written or failed
    std::optional<std::string> pending_;  // the record of `generation_` while not yet taken up
    bool stopping_ = false;
    bool thread_failed_ = false;
    bool write_through_ = false;  // after the quit's flush: each record written by its caller
    std::thread thread_;
};

}  // namespace rure::app::state
