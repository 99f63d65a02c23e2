// Shared helpers of the store tests: temporary folders, a store file in one, timestamps, outside
// readers.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <date/tz.h>
#include <gtest/gtest.h>

#include <rure/core/time.hpp>
#include <rure/storage/store.hpp>

#include "store_folder.hpp"
#include "temp_dir.hpp"

namespace rure::storage::testing {

namespace fs = std::filesystem;
using core::time::UtcDateTime;

using ::rerud::support::testing::TempDir;

inline UtcDateTime at(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                      unsigned ms = 0) {
    return *UtcDateTime::from_ymd_hms(y, mo, d, h, mi, s, ms * 1'000'000u);
}

inline const date::time_zone* berlin() { return date::locate_zone("Europe/Berlin"); }

// Runs a shell command and returns its standard output (exit status in `status`).
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
    const int rc = pclose(pipe);
    if (status) *status = rc;
    return out;
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// The sqlite3 command-line shell on a file, one SQL text; output in list mode.
inline std::string sqlite3_cli(const fs::path& db, const std::string& sql, int* status = nullptr) {
    return run("sqlite3 -batch " + quote(db.string()) + " " + quote(sql) + " 2>&1", status);
}

// Python's sqlite3 module on a file: runs `code` with `con` open on the database.
inline std::string python_sqlite(const fs::path& db, const std::string& code, int* status = nullptr) {
    const std::string script = "import sqlite3,sys\ncon = sqlite3.connect(sys.argv[1])\n" + code + "\n";
    return run("python3 -c " + quote(script) + " " + quote(db.string()) + " 2>&1", status);
}

inline void write_file(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary);
    out << content;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline Store open_store(const fs::path& path, const date::time_zone* zone = nullptr) {
    auto opened = Store::open(path, zone);
    if (!opened) {
        ADD_FAILURE() << "open failed: " << opened.error().text();
        std::abort();
    }
    return std::move(opened->store);
}

// Runs statements on the store's connection outside any capture frame.
inline void exec(const Store& store, const std::string& sql) {
    auto held = store.lock();
    auto r = held->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message << " in " << sql;
}

}  // namespace rure::storage::testing
