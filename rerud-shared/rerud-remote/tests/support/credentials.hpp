// Credential stores for companion tests: one in memory that can be made to fail (a locked or
// missing secret store) and counts its reads.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <rerud/remote/companion/companion.hpp>

namespace rerud::remote::testing_support {

class MemoryCredentials final : public companion::CredentialStore {
public:
    base::expected<std::optional<std::string>, std::string> get(std::string_view name) override {
        std::lock_guard guard(mutex_);
        ++reads;
        if (locked) return base::unexpected(std::string("the keyring is locked"));
        const auto it = entries.find(std::string(name));
        if (it == entries.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    base::expected<void, std::string> set(std::string_view name, std::string_view value) override {
        {
            std::lock_guard guard(mutex_);
            if (locked || refuse_writes) return base::unexpected(std::string("the keyring is locked"));
            entries[std::string(name)] = std::string(value);
        }
        if (after_set) after_set(std::string(name));
        return {};
    }
    base::expected<void, std::string> remove(std::string_view name) override {
        std::lock_guard guard(mutex_);
        if (locked) return base::unexpected(std::string("the keyring is locked"));
        entries.erase(std::string(name));
        return {};
    }
    bool has(const std::string& name) {
        std::lock_guard guard(mutex_);
        return entries.contains(name);
    }

    std::map<std::string, std::string> entries;
    bool locked = false;
    bool refuse_writes = false;
    // Runs after each stored entry, with its name: what another app does meanwhile.
    std::function<void(const std::string&)> after_set;
    int reads = 0;

private:
    std::mutex mutex_;
};

}  // namespace rerud::remote::testing_support
