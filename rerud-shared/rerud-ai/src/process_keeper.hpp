// The keeper of one AI tool run: a child process of ours that makes itself the subreaper of
// everything the tool starts, spawns the tool in a process group of its own, and kills and
// reaps every process left below it once the tool has ended, once we ask, or once we are gone
// (its end of a pipe of ours closes). A helper that leaves the tool's group (setsid, a daemon
// that forks twice) stays below the keeper, so it dies with the run instead of escaping it.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <optional>

#include <rerud/base/expected.hpp>

namespace rerud::ai::cli {

// What the keeper spawns. The spawn objects and texts are the caller's and stay valid until
// `start` returns; the descriptors named by the file actions stay open in the caller.
struct ToolSpawn {
    const char* executable = nullptr;
    const posix_spawn_file_actions_t* actions = nullptr;
    const posix_spawnattr_t* attributes = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    // The descriptors the file actions refer to: kept open in the keeper until the tool runs.
    int keep[3] = {-1, -1, -1};
};

class ProcessKeeper {
public:
    // Starts the keeper and through it the tool; the errno of a failed start (the tool's
    // failed spawn included), with nothing left running.
    static rerud::base::expected<ProcessKeeper, int> start(const ToolSpawn& spawn);

    ProcessKeeper(ProcessKeeper&& other) noexcept;
    ProcessKeeper& operator=(ProcessKeeper&&) = delete;
    ProcessKeeper(const ProcessKeeper&) = delete;
    ProcessKeeper& operator=(const ProcessKeeper&) = delete;
    ~ProcessKeeper() { stop_and_reap(); }

    // The keeper's process id (a child of ours until reaped).
    pid_t pid() const noexcept { return pid_; }
    // True once the keeper has exited: the tool ended and nothing is left below it. It stays a
    // zombie until reaped.
    bool exited() const;
    // Has the keeper kill everything below it (unless done already) and reaps it.
    void stop_and_reap();
    // After reaping: the tool's wait status; none when the run was stopped before the tool ended.
    const std::optional<int>& tool_status() const noexcept { return tool_status_; }

private:
    ProcessKeeper(pid_t pid, int control, int report) : pid_(pid), control_(control), report_(report) {}

    pid_t pid_ = -1;
    int control_ = -1;  // write end; closing it tells the keeper to stop
    int report_ = -1;   // read end of the keeper's messages
    bool reaped_ = false;
    std::optional<int> tool_status_;
};

}  // namespace rerud::ai::cli
