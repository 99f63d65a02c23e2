// Persistent event-log cursors: one small file per consuming app in the container's "cursors".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <rerud/graph/error.hpp>

namespace rerud::graph {

class EventCursor {
public:
    // No file access.
    EventCursor(std::string app, const std::filesystem::path& folder);

    const std::string& app() const noexcept { return app_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    // Held by a consumer around a whole drain; shared by all copies of the cursor.
    std::mutex& drain_lock() const noexcept { return *drain_lock_; }

    // The stored sequence number; every problem reads as 0.
    std::int64_t load() const;
    // Stores the number (temporary file and rename; a direct write when the rename fails).
    VoidResult store(std::int64_t seq) const;

    // "rerud.lastSeenSeq." + app name with every character outside [A-Za-z0-9._-] replaced by "_".
    static std::string file_name(std::string_view app);

private:
    std::string app_;
    std::filesystem::path path_;
    std::shared_ptr<std::mutex> drain_lock_;
};

}  // namespace rerud::graph
