// One meeting of the meetings app riri, read straight from its own database riri.sqlite
// (read-only, one deferred transaction): the header, every transcript segment, the newest
// summary and the action items, as the pretty JSON text of get_meeting_transcript. Every
// failure becomes the text {"error": …}.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rerud::mcp::riri_meeting_reader {

// RIRI_DATA_DIR/riri.sqlite when that is set and not empty, else riri/riri.sqlite in the user's
// data folder ("." when no home folder is known).
std::filesystem::path database_path();

// The meeting of the reference (a uuid, or any text whose part after the last "/" is one), or
// the latest meeting without a reference.
std::string read_meeting(std::optional<std::string_view> reference);

}  // namespace rerud::mcp::riri_meeting_reader
