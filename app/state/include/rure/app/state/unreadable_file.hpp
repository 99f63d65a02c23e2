// A settings or runtime-state file the start could not read (not UTF-8, not JSON, no object):
// the defaults are in use, and a save writes them over what the user had. A copy of it is kept
// beside it first ("settings.json.unreadable", "state.json.unreadable"). While no copy can be
// made (a read-only folder, a full disk) the file is not written over: the record stays in
// memory, and the copy is tried again before each later save. A copy kept at an earlier start
// is never written over: content not kept yet goes to the next free name
// ("settings.json.unreadable-2", ...).
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include <rerud/base/expected.hpp>
#include <rure/core/errors.hpp>

namespace rure::app::state {

class UnreadableFile {
public:
    // `what` names the file in log lines and errors ("settings file").
    UnreadableFile(std::filesystem::path path, std::string what);
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;

    // Nothing once the file may be written: a copy of it is kept (made now or before); else why
    // it is left as it is.
    rerud::base::expected<void, core::CoreError> keep_before_write();

private:
    const std::filesystem::path path_;
    const std::string what_;
    std::mutex mutex_;
    bool kept_ = false;
};

}  // namespace rure::app::state
