// The UI text tables (texts/en.json, texts/de.json) as a ReportTexts source for tests: the key
// with ".desktop", then the key, in the language's table and then the English one.
#pragma once

#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>
#include <rure/reports/texts.hpp>

namespace rure::reports::test_support {

inline std::map<std::string, std::string> load_table(const std::string& language) {
    std::ifstream file(std::string(RURE_TEST_SOURCE_DIR) + "/../texts/" + language + ".json");
    const auto json = nlohmann::json::parse(file);
    std::map<std::string, std::string> table;
    for (const auto& [key, value] : json.items()) table[key] = value.get<std::string>();
    return table;
}

class TableTexts final : public ReportTexts {
public:
    explicit TableTexts(const std::string& language) : language_(load_table(language)), english_(load_table("en")) {}
    std::string text(std::string_view key) const override {
        for (const std::string& k : {std::string(key) + ".desktop", std::string(key)}) {
            if (auto it = language_.find(k); it != language_.end()) return it->second;
            if (auto it = english_.find(k); it != english_.end()) return it->second;
        }
        return std::string(key);
    }

private:
    std::map<std::string, std::string> language_;
    std::map<std::string, std::string> english_;
};

}  // namespace rure::reports::test_support
