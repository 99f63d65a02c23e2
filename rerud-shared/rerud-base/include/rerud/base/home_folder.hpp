// The user's home folder, as every library of the suite finds it: HOME first, then the account's
// entry in the password database.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace rerud::base {

// The home folder of the entry for `uid` in the password database; nothing when there is no
// entry or its home folder is empty. The folder is returned as the entry writes it.
std::optional<std::filesystem::path> account_home(uid_t uid);

// HOME when set and not empty (taken as it is, a relative value too), else the home folder of the
// real user's account entry; nothing when neither names one.
std::optional<std::filesystem::path> home_folder();

}  // namespace rerud::base
