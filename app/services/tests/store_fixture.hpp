// A real store file "rure.sqlite" in a private temp folder per test, with helpers that write
// rows the way the cases need them and read them back through the sqlite3 shell.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rure/storage/store.hpp>

#include "store_folder.hpp"

namespace rure::app::services::testing {

namespace fs = std::filesystem;
using core::time::UtcDateTime;

inline UtcDateTime utc(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0) {
    return UtcDateTime::from_ymd_hms(y, mo, d, h, mi, s).value();
}

inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The command's standard output without its final line breaks.
inline std::string shell_output(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The sqlite3 shell statement that reads every column of the time entries matching `where`,
// each quoted as SQL writes it, one row per entry by id: what a row left byte for byte is
// compared by.
inline std::string entry_rows_query(const std::string& where) {
    return "SELECT group_concat(row, ';') FROM (SELECT quote(id) || quote(client_id) || quote(project_id) || "
           "quote(entry_description) || quote(notes) || quote(start_time) || quote(end_time) || quote(duration) || "
           "quote(is_running) || quote(is_manual) || quote(billable) || quote(kg_invoice_ref) || "
           "quote(frozen_earnings) || quote(last_heartbeat) || quote(created_at) || quote(updated_at) AS row "
           "FROM time_entry WHERE " +
           where + " ORDER BY id)";
}

inline bool have_program(const std::string& name) { return !shell_output("command -v " + name).empty(); }

// A second process holding an exclusive flock(1) on a file for some seconds.
class FlockHolder {
public:
    FlockHolder(const fs::path& file, int seconds) {
        ready_ = file.string() + ".held";
        const std::string cmd = "flock -x " + shell_quote(file.string()) + " sh -c " +
                                shell_quote("touch " + shell_quote(ready_) + "; sleep " + std::to_string(seconds));
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The seconds count from the lock taken, however long a loaded machine took to start the holder.
        for (int i = 0; i < 3000 && !fs::exists(ready_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~FlockHolder() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    FlockHolder(const FlockHolder&) = delete;
    FlockHolder& operator=(const FlockHolder&) = delete;
    bool holding() const { return fs::exists(ready_); }

private:
    pid_t pid_ = -1;
    std::string ready_;
};

class StoreFile : public storage::testing::StoreFolderTest {
protected:
    const storage::Store& store() const { return *store_; }

    // Statements on the store's own connection.
    void sql(const std::string& text) const {
        auto held = store_->lock();
        auto done = held->execute_batch(text);
        ASSERT_TRUE(done) << done.error().message;
    }
    // The sqlite3 shell's answer to one statement on the store file.
    std::string cli(const std::string& statement) const {
        return shell_output("sqlite3 -batch " + shell_quote(store_path().string()) + " " + shell_quote(statement));
    }

    void client(const std::string& id, const std::string& name, double rate = 0, const std::string& extra_columns = "",
                const std::string& extra_values = "") const {
        sql("INSERT INTO client (id, name, hourly_rate" + extra_columns + ") VALUES ('" + id + "', '" + name + "', " +
            std::to_string(rate) + extra_values + ")");
    }
    void project(const std::string& id, const std::string& client_id, const std::string& name, double rate = 0,
                 bool active = true) const {
        sql("INSERT INTO project (id, client_id, name, hourly_rate, is_active) VALUES ('" + id + "', '" + client_id +
            "', '" + name + "', " + std::to_string(rate) + ", " + (active ? "1" : "0") + ")");
    }
    // A finished entry of `minutes` from `start`.
    core::TimeEntry entry(const std::string& id, std::optional<std::string> client_id,
                          std::optional<std::string> project_id, UtcDateTime start, std::int32_t minutes) const {
        core::TimeEntry e;
        e.id = id;
        e.client_id = std::move(client_id);
        e.project_id = std::move(project_id);
        e.entry_description = "work " + id;
        e.start_time = start;
        e.end_time = *start.plus(std::int64_t{minutes} * 60);
        e.duration = minutes;
        return e;
    }
    void save(const core::TimeEntry& e) const {
        auto saved = store_->save_entry(e);
        ASSERT_TRUE(saved) << saved.error().text();
    }
};

}  // namespace rure::app::services::testing
