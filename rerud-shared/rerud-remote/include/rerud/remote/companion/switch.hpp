// The companion's suite-wide switch: the regular file "disabled" in the shared remote folder
// turns the companion off for every suite app; anything else there (nothing, a folder) means
// on. Read afresh at every call, never fails. Header only and free of dependencies, so that the
// suite's command-line tools can read the switch without linking the companion.
#pragma once

#include <filesystem>

#include <sys/stat.h>

namespace rerud::remote::companion {

inline bool is_enabled(const std::filesystem::path& remote_folder) {
    struct stat st {};
    if (::stat((remote_folder / "disabled").c_str(), &st) != 0) return true;
    return !S_ISREG(st.st_mode);
}

}  // namespace rerud::remote::companion
