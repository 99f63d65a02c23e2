#include "process_tree.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace rure::app::bench {
namespace {

namespace fs = std::filesystem;

// The fields after the name in a /proc stat file (the name may hold blanks and parentheses).
std::vector<std::string> stat_fields(const fs::path& file) {
    const std::string stat = read_text(file);
    std::vector<std::string> out;
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return out;
    std::istringstream rest(stat.substr(close + 1));
    for (std::string field; rest >> field;) out.push_back(field);
    return out;
}

// utime + stime (fields 14 and 15 of stat; the state, field 3, is the first after the name).
std::uint64_t stat_cpu_ticks(const fs::path& file) {
    const auto fields = stat_fields(file);
    if (fields.size() < 13) return 0;
    return std::stoull(fields[11]) + std::stoull(fields[12]);
}

std::string status_value(const std::string& status, std::string_view key) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':') {
            const auto value = line.find_first_not_of(" \t", key.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return {};
}

std::vector<pid_t> children(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto fields = stat_fields(entry.path() / "stat");
        if (fields.size() > 1 && std::stol(fields[1]) == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

}  // namespace

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> out{root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (pid_t child : children(out[i])) out.push_back(child);
    }
    return out;
}

TreeSample sample_tree(pid_t root) {
    TreeSample sample;
    sample.root = root;
    for (pid_t pid : process_tree(root)) {
        const fs::path proc = "/proc/" + std::to_string(pid);
        const std::string process = status_value(read_text(proc / "status"), "Name");
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
            const std::string status = read_text(task.path() / "status");
            if (status.empty()) continue;  // ended meanwhile
            ThreadCount t;
            t.pid = pid;
            t.process = process;
            t.name = status_value(status, "Name");
            for (const auto key : {"voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"}) {
                const std::string value = status_value(status, key);
                if (value.empty()) continue;
                t.switches += std::stoull(value);
                if (key[0] == 'v') t.voluntary = std::stoull(value);
            }
            t.ticks = stat_cpu_ticks(task.path() / "stat");
            sample.threads[std::to_string(pid) + "/" + task.path().filename().string()] = t;
        }
    }
    return sample;
}

TreeMemory tree_memory(pid_t root) {
    TreeMemory out;
    for (pid_t pid : process_tree(root)) {
        const fs::path proc = "/proc/" + std::to_string(pid);
        const std::string rollup = read_text(proc / "smaps_rollup");
        const std::string pss = status_value(rollup, "Pss"), anon = status_value(rollup, "Pss_Anon");
        if (!pss.empty()) out.pss_mib += std::stod(pss) / 1024.0;
        if (!anon.empty()) out.anon_mib += std::stod(anon) / 1024.0;
        if (status_value(read_text(proc / "status"), "Name").rfind("WebKitWebProces", 0) == 0) ++out.web_processes;
    }
    return out;
}

TreeUse tree_use(const TreeSample& before, const TreeSample& after, double seconds) {
    TreeUse use;
    use.seconds = seconds;
    const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    const auto add = [&](Use& to, std::uint64_t ticks, std::uint64_t switches, std::uint64_t voluntary) {
        to.cpu_pct += 100.0 * static_cast<double>(ticks) / ticks_per_second / seconds;
        to.wakeups_per_s += static_cast<double>(switches) / seconds;
        to.voluntary_wakeups_per_s += static_cast<double>(voluntary) / seconds;
    };
    for (const auto& [key, now] : after.threads) {
        const auto was = before.threads.find(key);
        const bool known = was != before.threads.end();
        const std::uint64_t ticks = now.ticks - (known ? was->second.ticks : 0);
        const std::uint64_t switches = now.switches - (known ? was->second.switches : 0);
        const std::uint64_t voluntary = now.voluntary - (known ? was->second.voluntary : 0);
        add(use.tree, ticks, switches, voluntary);
        if (now.pid == after.root) {
            add(use.root, ticks, switches, voluntary);
            add(use.root_threads[now.name], ticks, switches, voluntary);
        } else {
            add(use.helpers, ticks, switches, voluntary);
            add(use.helper_threads[now.process + " " + std::to_string(now.pid) + ": " + now.name], ticks, switches,
                voluntary);
        }
    }
    return use;
}

}  // namespace rure::app::bench
