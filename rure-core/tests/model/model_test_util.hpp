#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <rerud/base/log.hpp>
#include <rure/core/record_json.hpp>
#include <rure/core/time.hpp>

#include "temp_dir.hpp"

namespace rure::core::testing {

inline time::UtcDateTime at(std::int32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h = 0,
                            std::uint32_t mi = 0, std::uint32_t s = 0, std::uint32_t ns = 0) {
    return *time::UtcDateTime::from_ymd_hms(y, mo, d, h, mi, s, ns);
}

// `base` moved by whole seconds plus nanoseconds.
inline time::UtcDateTime plus(time::UtcDateTime base, std::int64_t seconds, std::int64_t nanos = 0) {
    return *base.plus(seconds, nanos);
}

// Lines of a capture that contain `needle`.
inline std::vector<std::string> lines_with(const rerud::base::log::Capture& capture, const std::string& needle) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        if (line.find(needle) != std::string::npos) out.push_back(line);
    }
    return out;
}

// The capture's lenient-decode lines are exactly one ignoring warning per key path, in order.
inline void expect_ignored_paths(const rerud::base::log::Capture& capture, const std::vector<std::string>& paths) {
    const auto warnings = lines_with(capture, "lenient decode");
    ASSERT_EQ(warnings.size(), paths.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_NE(warnings[i].find("lenient decode: ignoring invalid value for '" + paths[i] + "'"), std::string::npos)
            << warnings[i];
    }
}

// One key of a record's file (a JSON pointer) set to a value other than its default, and
// that value set in the record.
template <class R>
struct KeyCase {
    const char* pointer;
    record::Json value;
    std::function<void(R&)> set;
};
// For each case, a file of the defaults but for that key reads, without a warning, as the
// defaults with that value set, and that record is written with the same keys and values.
template <class R, class Parse>
void expect_each_key_in_its_field(const std::vector<KeyCase<R>>& cases, Parse parse) {
    for (const KeyCase<R>& c : cases) {
        SCOPED_TRACE(c.pointer);
        record::Json file = record::to_json(R{});
        file[record::Json::json_pointer(c.pointer)] = c.value;
        R expected;
        c.set(expected);
        rerud::base::log::Capture capture;
        EXPECT_EQ(parse(file.dump()), expected);
        EXPECT_TRUE(lines_with(capture, "lenient decode").empty());
        // Compared as plain JSON: the order of keys is held by the callers' other tests.
        EXPECT_EQ(nlohmann::json::parse(record::to_json(expected).dump()), nlohmann::json::parse(file.dump()));
    }
}

// The whole content of a file.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// python3's json.dumps(obj, indent=2, ensure_ascii=False) of the file's own ordered object.
inline std::optional<std::string> python_redump(const std::filesystem::path& file) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) return std::nullopt;
    const std::string cmd =
        "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding=\"utf-8\")), "
        "indent=2, ensure_ascii=False))' '" +
        file.string() + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buf[4096];
    std::size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
}

using ::rerud::support::testing::TempDir;

// Whether a reader flags a file as unreadable (there, but holding no record), for each
// content of the file (nothing: no file); a folder in the file's place always counts.
// `json` followed by blanks up to `size` bytes: a valid file of that size that reads fast.
inline std::string padded_to(std::string json, std::size_t size) {
    if (json.size() < size) json.append(size - json.size(), ' ');
    return json;
}

struct UnreadableCase {
    const char* name;
    std::optional<std::string> bytes;
    bool unreadable;
};
template <class IsUnreadable>
void expect_unreadable_flags(const char* file_name, const std::vector<UnreadableCase>& cases, IsUnreadable is_unreadable) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.path() / file_name;
        if (c.bytes) std::ofstream(path, std::ios::binary) << *c.bytes;
        EXPECT_EQ(is_unreadable(path), c.unreadable);
    }
    TempDir dir;
    EXPECT_TRUE(is_unreadable(dir.path()));  // a folder
}

}  // namespace rure::core::testing
