// The error of the core library's file writes, and the atomic JSON file writer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>
#include <rerud/base/expected.hpp>

namespace rure::core {

// A failed file write. `text()` is what callers log or show:
//   Io:   "I/O error: {system error text}"
//   Json: "JSON error: {encoder message}"
struct CoreError {
    enum class Kind { Io, Json };

    Kind kind = Kind::Io;
    std::error_code code;  // the system error for Io
    std::string message;   // the system error's text (Io) or the encoder's message (Json)

    static CoreError io(std::error_code ec);
    // A folder of the app that cannot be made: the system error with the folder named, as the
    // user is shown it when the start stops there.
    static CoreError folder(const std::filesystem::path& dir, std::error_code ec);
    static CoreError json(std::string encoder_message);

    std::string text() const;
};

// Writes `value` whole to `target` as pretty JSON (two-space indent, no trailing line
// break): creates the parent folder, writes "<stem>.json.tmp" beside the target, flushes
// it to disk, renames it over the target and flushes the folder, so a reader sees either
// the old or the new content. Key order is the order of `value`.
rerud::base::expected<void, CoreError> write_json_file(const nlohmann::ordered_json& value,
                                                       const std::filesystem::path& target);

// The same durable write of a text already encoded (write_json_file is pretty_json and this).
// A target that is a symbolic link (a dotfile manager's) stays one: the file behind it is
// replaced.
rerud::base::expected<void, CoreError> write_text_file(std::string_view text, const std::filesystem::path& target);

// The file a symbolic link points to; any other path (and a link that leads nowhere) as it is.
std::filesystem::path file_behind(const std::filesystem::path& path);

// The pretty text write_json_file stores (exposed for tests and previews).
// Fails with Json when a string is not valid UTF-8.
rerud::base::expected<std::string, CoreError> pretty_json(const nlohmann::ordered_json& value);

// The temporary path of a save: the target's extension replaced by "json.tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& target);

}  // namespace rure::core
