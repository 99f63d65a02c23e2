#include <rure/reports/fonts.hpp>

#include <array>

#include <rure/core/text.hpp>

namespace rure::reports::fonts {
namespace {

FallbackScript scripts_han_variant(std::string_view locale_tag) {
    const std::string tag = core::text::ascii_lower(locale_tag);
    if (tag.starts_with("ja")) return FallbackScript::Japanese;
    if (tag.starts_with("ko")) return FallbackScript::Korean;
    if (tag.starts_with("zh") &&
        (tag.find("tw") != std::string::npos || tag.find("hk") != std::string::npos || tag.find("hant") != std::string::npos)) {
        return FallbackScript::TraditionalChinese;
    }
    return FallbackScript::SimplifiedChinese;
}

bool scripts_in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// The script a character needs, or nothing.
std::optional<FallbackScript> scripts_of_char(char32_t c, FallbackScript han) {
    if (scripts_in(c, 0x0590, 0x05FF)) return FallbackScript::Hebrew;
    if (scripts_in(c, 0x0600, 0x06FF) || scripts_in(c, 0x0750, 0x077F) || scripts_in(c, 0xFB50, 0xFDFF) ||
        scripts_in(c, 0xFE70, 0xFEFF)) {
        return FallbackScript::Arabic;
    }
    if (scripts_in(c, 0x0900, 0x097F)) return FallbackScript::Devanagari;
    if (scripts_in(c, 0x0E00, 0x0E7F)) return FallbackScript::Thai;
    if (scripts_in(c, 0x3040, 0x30FF) || scripts_in(c, 0x31F0, 0x31FF)) return FallbackScript::Japanese;
    if (scripts_in(c, 0xAC00, 0xD7AF) || scripts_in(c, 0x3130, 0x318F) || scripts_in(c, 0x1100, 0x11FF)) {
        return FallbackScript::Korean;
    }
    if (scripts_in(c, 0x2E80, 0x2FDF) || scripts_in(c, 0x3000, 0x303F) || scripts_in(c, 0x3400, 0x4DBF) ||
        scripts_in(c, 0x4E00, 0x9FFF) || scripts_in(c, 0xF900, 0xFAFF) || scripts_in(c, 0xFF00, 0xFFEF) ||
        scripts_in(c, 0x20000, 0x2FA1F)) {
        return han;
    }
    if (scripts_in(c, 0x2600, 0x27BF) || c == 0xFE0F || scripts_in(c, 0x1F000, 0x1FAFF)) return FallbackScript::Emoji;
    return std::nullopt;
}

}  // namespace

std::vector<FallbackScript> scripts_for_text(const std::optional<std::string>& first, std::span<const std::string> texts,
                                             std::string_view locale_tag) {
    const FallbackScript han = scripts_han_variant(locale_tag);
    std::array<bool, 9> needed{};
    auto walk = [&](std::string_view text) {
        for (std::size_t pos = 0; pos < text.size();) {
            if (const auto script = scripts_of_char(core::text::next_code_point(text, pos), han)) {
                needed[static_cast<std::size_t>(*script)] = true;
            }
        }
    };
    if (first) walk(*first);
    for (const std::string& text : texts) walk(text);
    std::vector<FallbackScript> out;
    for (std::size_t i = 0; i < needed.size(); ++i) {
        if (needed[i]) out.push_back(static_cast<FallbackScript>(i));
    }
    return out;
}

}  // namespace rure::reports::fonts
