#include "texts.hpp"

#include <map>

#include <nlohmann/json.hpp>

namespace rure::app {

namespace texts_data {
extern const std::string_view kEnglish;
extern const std::string_view kGerman;
}  // namespace texts_data

namespace {
using TextTable = std::map<std::string, std::string, std::less<>>;

TextTable texts_parse(std::string_view json) {
    TextTable table;
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_object()) return table;
    for (const auto& [key, value] : parsed.items()) {
        if (value.is_string()) table.emplace(key, value.get<std::string>());
    }
    return table;
}

const TextTable& texts_table(std::string_view language) {
    static const TextTable english = texts_parse(texts_data::kEnglish);
    static const TextTable german = texts_parse(texts_data::kGerman);
    return language == "de" ? german : english;
}

const std::string* texts_find(const TextTable& table, std::string_view key) {
    const std::string desktop = std::string(key) + ".desktop";
    if (auto it = table.find(desktop); it != table.end()) return &it->second;
    if (auto it = table.find(key); it != table.end()) return &it->second;
    return nullptr;
}
}  // namespace

std::string ui_text(std::string_view language, std::string_view key) {
    if (const auto* text = texts_find(texts_table(language), key)) return *text;
    if (const auto* text = texts_find(texts_table("en"), key)) return *text;
    return std::string(key);
}

}  // namespace rure::app
