#include "rure/platform/capture/audio.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace rure::platform::capture {
namespace {

namespace fs = std::filesystem;

// Calls `f` for every entry of a folder in listing order until it returns true.
template <class F>
bool any_entry(const fs::path& dir, F&& f) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (f(it->path())) return true;
    return false;
}

bool running(const fs::path& substream) {
    std::ifstream in(substream / "status");
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("state: RUNNING") != std::string::npos;
}

}  // namespace

bool audio_capture_active(const fs::path& root) {
    return any_entry(root, [](const fs::path& card) {
        const std::string name = card.filename().string();
        if (name.size() <= 3 || !name.starts_with("card")) return false;
        return any_entry(card, [](const fs::path& stream) {
            const std::string s = stream.filename().string();
            if (s.size() < 3 || !s.starts_with("pcm") || !s.ends_with('c')) return false;
            return any_entry(stream, running);
        });
    });
}

}  // namespace rure::platform::capture
