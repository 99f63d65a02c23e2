// Several processes opening one store that does not exist yet (or that is unreadable), all at
// the same moment, each then committing a few writes: the harness of the opening-race tests and
// of the stress run in bench/ (which includes this header).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <rure/storage/store.hpp>

namespace rure::storage::open_race {

// What one trial saw, summed over its processes.
struct Trial {
    int failed_opens = 0;      // Store::open returned an error
    int moved_aside = 0;       // Store::open reported moving a file aside
    int corrupt_files = 0;     // "*.corrupt-*" files left in the folder
    int premigration_copies = 0;  // copies taken before an upgrade ("backups/rure.pre-*")
    std::int64_t committed = 0;  // writes reported committed by the processes
    std::int64_t found = 0;      // rows found in the store afterwards
    std::string first_error;
};

namespace detail {

// One process's report, written to the result pipe in one piece.
struct Report {
    std::int32_t opened = 0;
    std::int32_t moved = 0;
    std::int32_t committed = 0;
    char error[180] = {};
};

[[noreturn]] inline void child(int start_fd, int result_fd, const std::filesystem::path& path, int writes) {
    char byte = 0;
    while (::read(start_fd, &byte, 1) > 0) {
    }  // the start signal is the pipe closing
    ::close(start_fd);
    Report report;
    auto opened = Store::open(path, nullptr);
    if (!opened) {
        const std::string text = opened.error().text();
        text.copy(report.error, sizeof report.error - 1);
    } else {
        report.opened = 1;
        report.moved = opened->moved_to ? 1 : 0;
        const std::string owner = std::to_string(::getpid());
        for (int i = 0; i < writes; ++i) {
            const std::string id = "race-" + owner + "-" + std::to_string(i);
            auto written = opened->store.write_tx<int>(
                "open_race", std::nullopt, std::nullopt, [&](sql::Connection& conn) -> StoreResult<int> {
                    auto r = conn.execute("INSERT INTO client (id, name) VALUES (?1, ?1)", {sql::Value(id)});
                    if (!r) return rerud::base::unexpected(StoreError(std::move(r).error()));
                    return 1;
                });
            if (written) ++report.committed;
        }
    }
    const auto n = ::write(result_fd, &report, sizeof report);
    ::_exit(n == static_cast<ssize_t>(sizeof report) ? 0 : 1);
}

}  // namespace detail

// Starts `processes` processes that wait on one signal, then all open `folder`/rure.sqlite
// (which does not exist yet, or holds `found_file` when one is given) and commit `writes`
// inserts each; counts what went wrong.
inline Trial run_trial(const std::filesystem::path& folder, int processes, int writes,
                       const std::optional<std::string>& found_file = std::nullopt) {
    Trial trial;
    const std::filesystem::path path = folder / "rure.sqlite";
    if (found_file) {
        std::ofstream out(path, std::ios::binary);
        out << *found_file;
        if (!out.flush()) {
            trial.first_error = "could not write the file found at the start";
            return trial;
        }
    }
    int start[2];
    int results[2];
    if (::pipe(start) != 0 || ::pipe(results) != 0) {
        trial.first_error = "pipe failed";
        return trial;
    }
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            ::close(results[0]);
            detail::child(start[0], results[1], path, writes);
        }
        if (pid > 0) children.push_back(pid);
    }
    ::close(start[0]);
    ::close(results[1]);
    ::close(start[1]);  // go
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    detail::Report report;
    int reported = 0;
    while (::read(results[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
        ++reported;
        if (!report.opened) {
            ++trial.failed_opens;
            if (trial.first_error.empty()) trial.first_error = report.error;
        }
        trial.moved_aside += report.moved;
        trial.committed += report.committed;
    }
    ::close(results[0]);
    trial.failed_opens += processes - reported;  // a process that died without a word

    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().find(".corrupt-") != std::string::npos) ++trial.corrupt_files;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder / "backups", ec)) {
        if (entry.path().filename().string().starts_with("rure.pre-")) ++trial.premigration_copies;
    }
    auto check = Store::open(path, nullptr);
    if (!check) {
        if (trial.first_error.empty()) trial.first_error = check.error().text();
        return trial;
    }
    auto held = check->store.lock();
    auto stmt = held->prepare("SELECT COUNT(*) FROM client WHERE id LIKE 'race-%'");
    if (stmt && stmt->step().value_or(false)) trial.found = stmt->row().int64(0).value_or(0);
    return trial;
}

}  // namespace rure::storage::open_race
