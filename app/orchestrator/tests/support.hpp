// Helpers shared by the orchestrator's tests: captured log lines matched by their text.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/log.hpp>

#include "temp_dir.hpp"

namespace rure::app::orchestrator::testing {

using ::rerud::support::testing::TempDir;

// The captured lines that contain `part`.
inline std::vector<std::string> lines_with(const rerud::base::log::Capture& capture, std::string_view part) {
    std::vector<std::string> out;
    for (auto& line : capture.lines()) {
        if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
}

// The labels of the "shutdown: {label} {ms} ms" lines, in logged order.
inline std::vector<std::string> step_labels(const rerud::base::log::Capture& capture) {
    const std::string_view prefix = "debug rure_app::teardown: shutdown: ";
    std::vector<std::string> out;
    for (auto& line : capture.lines()) {
        if (line.rfind(prefix, 0) != 0 || !line.ends_with(" ms") || line.find("hurried") != std::string::npos) continue;
        std::string rest = line.substr(prefix.size(), line.size() - prefix.size() - 3);
        out.push_back(rest.substr(0, rest.rfind(' ')));
    }
    return out;
}

// The milliseconds of the step line of `label`; -1 when there is none.
inline long step_ms(const rerud::base::log::Capture& capture, std::string_view label) {
    const std::string head = "debug rure_app::teardown: shutdown: " + std::string(label) + " ";
    for (auto& line : capture.lines()) {
        if (line.rfind(head, 0) == 0 && line.ends_with(" ms")) {
            return std::stol(line.substr(head.size(), line.size() - head.size() - 3));
        }
    }
    return -1;
}

}  // namespace rure::app::orchestrator::testing
