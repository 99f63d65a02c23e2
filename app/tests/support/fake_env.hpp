// An environment of the tests' own: variables in a map, and a setter that can be made to
// refuse.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "rure/app/entry.hpp"

namespace rure::app::testing {

struct FakeEnv {
    std::map<std::string, std::string> vars;
    std::string refuse;  // error text returned by set, when not empty
    entry::Environment env() {
        entry::Environment e;
        e.get = [this](const char* n) -> std::optional<std::string> {
            auto it = vars.find(n);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
        e.set = [this](const char* n, const char* v) -> std::string {
            if (!refuse.empty()) return refuse;
            vars[n] = v;
            return {};
        };
        return e;
    }
};

}  // namespace rure::app::testing
