#include <rure/reports/fonts.hpp>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include <rerud/base/log.hpp>
#include <rure/core/text.hpp>

namespace rure::reports::fonts {
namespace {

constexpr std::string_view kFormat = "--format=%{file}|%{index}\\n";
constexpr FallbackScript kScripts[] = {
    FallbackScript::Japanese, FallbackScript::SimplifiedChinese, FallbackScript::TraditionalChinese,
    FallbackScript::Korean,   FallbackScript::Emoji,             FallbackScript::Arabic,
    FallbackScript::Hebrew,   FallbackScript::Thai,              FallbackScript::Devanagari,
};

auto logger() { return rerud::base::log::get("rure_app::services::reports"); }

// The first ranked font that also covers the characters, else the only or the smallest
// (byte order) covering font.
std::string pick_candidate(const std::vector<std::string>& covering, const std::vector<std::string>& ranked) {
    for (const std::string& line : ranked)
        if (std::find(covering.begin(), covering.end(), line) != covering.end()) return line;
    return *std::min_element(covering.begin(), covering.end());
}

std::uint32_t face_index(std::string_view text) {
    text = core::text::trim(text);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

std::optional<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category()).message();
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::error_code(errno, std::generic_category()).message();
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

}  // namespace

ScriptQuery script_query(FallbackScript script) noexcept {
    switch (script) {
        case FallbackScript::Japanese: return {"sans-serif:lang=ja", "3042 65e5"};
        case FallbackScript::SimplifiedChinese: return {"sans-serif:lang=zh-cn", "4e00 4e2d"};
        case FallbackScript::TraditionalChinese: return {"sans-serif:lang=zh-tw", "4e00 4e2d"};
        case FallbackScript::Korean: return {"sans-serif:lang=ko", "ac00"};
        case FallbackScript::Emoji: return {"emoji", "1f600 1f389"};
        case FallbackScript::Arabic: return {"sans-serif:lang=ar", "627"};
        case FallbackScript::Hebrew: return {"sans-serif:lang=he", "5d0"};
        case FallbackScript::Thai: return {"sans-serif:lang=th", "e01"};
        case FallbackScript::Devanagari: return {"sans-serif:lang=hi", "915"};
    }
    return {"sans-serif", ""};
}

std::vector<text::FallbackFont> system_fallback_fonts(std::span<const FallbackScript> scripts, CommandRunner& runner) {
    std::vector<text::FallbackFont> fonts;
    std::vector<std::pair<std::filesystem::path, std::uint32_t>> chosen;
    for (const FallbackScript script : kScripts) {
        if (std::find(scripts.begin(), scripts.end(), script) == scripts.end()) continue;
        const ScriptQuery query = script_query(script);
        const std::string list_args[] = {std::string(kFormat), ":charset=" + std::string(query.charset)};
        const auto covering = runner.lines("fc-list", list_args);
        if (!covering || covering->empty()) continue;
        const std::string match_args[] = {"-s", std::string(kFormat), std::string(query.pattern)};
        const auto ranked = runner.lines("fc-match", match_args).value_or(std::vector<std::string>{});

        const std::string candidate = pick_candidate(*covering, ranked);
        const auto bar = candidate.rfind('|');
        if (bar == std::string::npos) continue;
        const std::filesystem::path path = candidate.substr(0, bar);
        const std::uint32_t index = face_index(std::string_view(candidate).substr(bar + 1));
        const auto already = std::find_if(chosen.begin(), chosen.end(), [&](const auto& c) {
            return c.first == path && c.second == index;
        });
        if (already != chosen.end()) continue;
        chosen.emplace_back(path, index);

        std::string error;
        if (auto bytes = read_whole(path, error)) {
            logger()->debug("PDF fallback font {} #{}", path.string(), index);
            fonts.push_back({std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), index});
        } else {
            logger()->debug("PDF fallback font {} not readable: {}", path.string(), error);
        }
    }
    return fonts;
}

}  // namespace rure::reports::fonts
