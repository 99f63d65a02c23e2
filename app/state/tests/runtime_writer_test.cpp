// The writer of "state.json": records handed over while a write runs, identical records, failed
// writes, the end of the writer; and the state's runtime changes reaching a real file, also
// those made after the quit's flush by a process that then ends with _Exit.
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rerud/base/log.hpp>
#include <rure/core/state.hpp>

#include "rure/app/state/runtime_writer.hpp"
#include "state_test_support.hpp"

namespace {

using rure::app::state::RuntimeWriter;
using rure::core::CoreError;

// A write that records each text and can be held at its start until released.
class HeldWrites {
public:
    RuntimeWriter::Write write() {
        return [this](std::string_view text) -> rerud::base::expected<void, CoreError> {
            std::unique_lock lock(mutex_);
            started_ += 1;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_; });
            written_.emplace_back(text);
            if (failures_ > 0) {
                failures_ -= 1;
                return rerud::base::unexpected(CoreError::io(std::make_error_code(std::errc::permission_denied)));
            }
            return {};
        };
    }
    void hold() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits until `n` writes have started.
    void await_started(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ >= n; });
    }
    void fail_next(int n) {
        const std::lock_guard lock(mutex_);
        failures_ = n;
    }
    std::vector<std::string> written() {
        const std::lock_guard lock(mutex_);
        return written_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int started_ = 0;
    int failures_ = 0;
    std::vector<std::string> written_;
};

std::vector<std::string> runtime_writer_warnings(const rerud::base::log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        if (line.find("runtime state") != std::string::npos) out.push_back(line);
    }
    return out;
}

TEST(RuntimeWriter, RecordsHandedOverDuringAWriteCollapseToTheNewest) {
    HeldWrites writes;
    RuntimeWriter writer(writes.write());
    writes.hold();
    EXPECT_TRUE(writer.submit("a"));
    writes.await_started(1);
    // The caller does not wait for the running write; "b" is superseded before it is taken up.
    EXPECT_TRUE(writer.submit("b"));
    EXPECT_TRUE(writer.submit("c"));
    writes.release();
    writer.flush();
    EXPECT_THAT(writes.written(), ::testing::ElementsAre("a", "c"));
}

TEST(RuntimeWriter, OnlyARecordDifferentFromTheNewestIsWritten) {
    HeldWrites writes;
    RuntimeWriter writer(writes.write());
    EXPECT_TRUE(writer.submit("a"));
    writer.flush();
    EXPECT_FALSE(writer.submit("a"));
    EXPECT_TRUE(writer.submit("b"));
    writer.flush();
    EXPECT_TRUE(writer.submit("a"));  // back to an older record is a change
    writer.flush();
    EXPECT_THAT(writes.written(), ::testing::ElementsAre("a", "b", "a"));
}

TEST(RuntimeWriter, AFailedWriteIsLoggedAndTheSameRecordIsTriedAgain) {
    rerud::base::log::Capture capture;
    HeldWrites writes;
    RuntimeWriter writer(writes.write());
    writes.fail_next(1);
    EXPECT_TRUE(writer.submit("a"));
    writer.flush();
    EXPECT_THAT(runtime_writer_warnings(capture),
                ::testing::ElementsAre("warning rure_app::state: runtime state not saved: I/O error: Permission denied"));
    EXPECT_TRUE(writer.submit("a"));
    writer.flush();
    EXPECT_THAT(writes.written(), ::testing::ElementsAre("a", "a"));
    EXPECT_EQ(runtime_writer_warnings(capture).size(), 1u);
}

TEST(RuntimeWriter, TheEndOfTheWriterWritesWhatIsStillPending) {
    HeldWrites writes;
    {
        RuntimeWriter writer(writes.write());
        writes.hold();
        writer.submit("a");
        writes.await_started(1);
        writer.submit("b");
        writes.release();
    }
    EXPECT_THAT(writes.written(), ::testing::ElementsAre("a", "b"));
}

std::string runtime_writer_read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RuntimeWriter, TheStatesChangesReachStateJsonAsTheCoreWritesItAndAnUnchangedRecordIsLeftAlone) {
    state_test::TempDir dir;
    state_test::EmittedEvents events;
    const auto state = state_test::in_memory_state(dir.path(), events);
    ASSERT_TRUE(state);
    const auto file = dir.path() / "data" / "state.json";

    state->update_runtime([](auto& runtime) { runtime.recent_project_ids = {"p1"}; });
    state->flush_runtime();
    const auto encoded = rure::core::settings::encode_runtime(state->runtime());
    ASSERT_TRUE(encoded);
    EXPECT_EQ(runtime_writer_read(file), *encoded);

    // A change that changes nothing writes nothing: the marker stays.
    std::ofstream(file, std::ios::trunc) << "marker";
    state->update_runtime([](auto& runtime) { runtime.recent_project_ids = {"p1"}; });
    state->flush_runtime();
    EXPECT_EQ(runtime_writer_read(file), "marker");

    state->update_runtime([](auto& runtime) { runtime.recent_project_ids = {"p2", "p1"}; });
    state->flush_runtime();
    EXPECT_EQ(rure::core::settings::load_runtime(file).recent_project_ids, (std::vector<std::string>{"p2", "p1"}));
}

TEST(RuntimeWriter, AStateJsonThatCannotBeWrittenIsLoggedAndTheValueStays) {
    rerud::base::log::Capture capture;
    state_test::TempDir dir;
    state_test::EmittedEvents events;
    const auto state = state_test::in_memory_state(dir.path(), events);
    ASSERT_TRUE(state);
    std::filesystem::create_directories(dir.path() / "data" / "state.json");  // a folder where the file belongs

    state->update_runtime([](auto& runtime) { runtime.internal_hint_dismissed = true; });
    state->flush_runtime();
    EXPECT_TRUE(state->runtime().internal_hint_dismissed);
    const auto warnings = runtime_writer_warnings(capture);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], ::testing::StartsWith("warning rure_app::state: runtime state not saved: I/O error: "));
}

TEST(RuntimeWriter, AChangeMadeAfterTheQuitsFlushIsInStateJsonWhenTheProcessEndsWithExit) {
    state_test::TempDir dir;
    const auto file = dir.path() / "data" / "state.json";
    const auto backup_at = rure::core::time::UtcDateTime::from_ymd_hms(2026, 3, 2, 17, 45, 0).value();
    // The program's end: the quit flushes "state.json", a worker the quit does not stop (the
    // automatic backup) records its time, and the process ends with _Exit, no destructors.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        state_test::EmittedEvents events;
        const auto state = state_test::in_memory_state(dir.path(), events);
        if (!state) std::_Exit(2);
        state->update_runtime([](auto& runtime) { runtime.recent_project_ids = {"p1"}; });
        state->flush_runtime_for_exit();
        state->update_runtime([&](auto& runtime) { runtime.last_backup_at = backup_at; });
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto saved = rure::core::settings::load_runtime(file);
    EXPECT_EQ(saved.recent_project_ids, (std::vector<std::string>{"p1"}));
    EXPECT_EQ(saved.last_backup_at, backup_at);
}

}  // namespace
