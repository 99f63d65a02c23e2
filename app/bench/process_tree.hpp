// What a process and every process it started (its web and network processes) use while they
// sit idle, read from /proc: CPU time and context switches of each thread, and the memory they
// hold (proportional set size, so pages shared between them count once).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace rure::app::bench {

// One thread at one moment.
struct ThreadCount {
    pid_t pid = 0;
    std::string process;  // the process's short name
    std::string name;     // the thread's name
    // Voluntary and involuntary context switches: a sleeping thread that wakes switches in once.
    std::uint64_t switches = 0;
    // The voluntary ones alone: each is a wait of the thread's own (a sleep, a poll, a lock).
    // The involuntary ones are preemptions, which come from the machine's load rather than from
    // anything the thread asked for.
    std::uint64_t voluntary = 0;
    std::uint64_t ticks = 0;  // user + system time in clock ticks
};

// Every thread of a process tree at one moment, by "pid/tid".
struct TreeSample {
    pid_t root = 0;
    std::map<std::string, ThreadCount> threads;
};

// The whole text of a small file such as one in /proc ("" when it cannot be read).
std::string read_text(const std::filesystem::path& path);

// `root` and its descendants, root first.
std::vector<pid_t> process_tree(pid_t root);

TreeSample sample_tree(pid_t root);

// The proportional set sizes of a process tree (smaps_rollup): each shared page counts once in
// total, split among the processes that map it. `anon_mib` is the part in anonymous memory,
// which unlike the mapped files does not depend on what else runs on the machine.
struct TreeMemory {
    double pss_mib = 0;
    double anon_mib = 0;
    int web_processes = 0;
};

TreeMemory tree_memory(pid_t root);

// What a thread, a process or the whole tree did between two samples. Threads that started in
// between count from zero; threads that ended are not counted.
struct Use {
    double cpu_pct = 0;          // of one core
    double wakeups_per_s = 0;    // voluntary and involuntary switches
    double voluntary_wakeups_per_s = 0;
};

struct TreeUse {
    double seconds = 0;
    Use tree;                    // every process
    Use root;                    // the root process alone
    Use helpers;                 // every process but the root
    // The root's threads by name, and the helpers' by "process pid: thread" (threads of one
    // name summed).
    std::map<std::string, Use> root_threads;
    std::map<std::string, Use> helper_threads;
};

TreeUse tree_use(const TreeSample& before, const TreeSample& after, double seconds);

}  // namespace rure::app::bench
