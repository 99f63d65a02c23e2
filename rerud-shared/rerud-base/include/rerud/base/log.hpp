// Named loggers: one spdlog logger per module path ("rure_core::lenient", "rerud_graph::bus").
// All loggers share the sinks installed with set_sinks(); until then they write to stderr.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

namespace rerud::base::log {

// The logger for a module path; created on first use and cached.
std::shared_ptr<spdlog::logger> get(const std::string& target);

// Replaces the sinks of every existing and future logger.
void set_sinks(std::vector<spdlog::sink_ptr> sinks);

// Level filter from a text such as "info", "debug" or "warn"; unknown texts keep the level.
void set_level(const std::string& filter);

// Test support: every line logged from now on is also kept in memory.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    // The captured lines as "level target: message".
    std::vector<std::string> lines() const;
    void clear();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rerud::base::log
