// Environment variables set for a scope: each one set through a ScopedEnv gets its earlier value
// back (or is unset again) when the ScopedEnv ends, the last one set first. A ScopedEnv can be
// moved, so that an object which points a variable at something of its own for as long as it
// lives can hold one.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rerud::support::testing {

class ScopedEnv {
public:
    using Value = std::optional<std::string>;  // none: unset

    ScopedEnv() = default;
    ScopedEnv(std::initializer_list<std::pair<const char*, Value>> values) {
        for (const auto& [name, value] : values) set(name, value);
    }
    // One variable; a null `value` unsets it.
    ScopedEnv(const char* name, const char* value) { set(name, value ? Value(value) : std::nullopt); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ScopedEnv(ScopedEnv&& other) noexcept : saved_(std::exchange(other.saved_, {})) {}
    ScopedEnv& operator=(ScopedEnv&& other) noexcept {
        if (this != &other) {
            restore();
            saved_ = std::exchange(other.saved_, {});
        }
        return *this;
    }
    ~ScopedEnv() { restore(); }

    void set(const char* name, const Value& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? Value(old) : std::nullopt);
        apply(name, value);
    }

private:
    void restore() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first.c_str(), it->second);
        saved_.clear();
    }
    static void apply(const char* name, const Value& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::vector<std::pair<std::string, Value>> saved_;
};

}  // namespace rerud::support::testing
