#include "file_util.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace rure::storage::file_util {

namespace fs = std::filesystem;

void remove_companions(const fs::path& target) noexcept {
    try {
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            std::error_code ec;
            fs::path companion = target;
            companion += suffix;
            fs::remove(companion, ec);
        }
    } catch (...) {
    }
}

void prune_files(const fs::path& folder, std::string_view prefix, std::size_t keep) noexcept {
    try {
        std::error_code ec;
        std::vector<fs::path> matches;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind(prefix, 0) == 0) matches.push_back(it->path());
        }
        if (matches.size() <= keep) return;
        std::sort(matches.begin(), matches.end());
        for (std::size_t i = 0; i + keep < matches.size(); ++i) {
            std::error_code rm;
            fs::remove(matches[i], rm);
        }
    } catch (...) {
    }
}

}  // namespace rure::storage::file_util
