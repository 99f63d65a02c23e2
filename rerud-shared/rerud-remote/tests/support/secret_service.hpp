// The companion's credentials in the desktop Secret Service (libsecret) under the service
// "app.ziduve.rure.remote" with the entry name as account, as the app keeps them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <libsecret/secret.h>

#include <rerud/remote/companion/companion.hpp>

namespace rerud::remote::testing_support {

class SecretServiceCredentials final : public companion::CredentialStore {
public:
    base::expected<std::optional<std::string>, std::string> get(std::string_view name) override {
        GError* error = nullptr;
        const std::string account(name);
        gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", kService, "account",
                                                   account.c_str(), nullptr);
        if (error != nullptr) return base::unexpected(take(error));
        if (value == nullptr) return std::optional<std::string>();
        std::string text(value);
        secret_password_free(value);
        return std::optional<std::string>(std::move(text));
    }
    base::expected<void, std::string> set(std::string_view name, std::string_view value) override {
        GError* error = nullptr;
        const std::string account(name), text(value);
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, account.c_str(), text.c_str(), nullptr, &error,
                                   "service", kService, "account", account.c_str(), nullptr);
        if (error != nullptr) return base::unexpected(take(error));
        return {};
    }
    base::expected<void, std::string> remove(std::string_view name) override {
        GError* error = nullptr;
        const std::string account(name);
        secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "account", account.c_str(), nullptr);
        if (error != nullptr) return base::unexpected(take(error));
        return {};
    }

private:
    static constexpr const char* kService = "app.ziduve.rure.remote";
    static const SecretSchema* schema() {
        static const SecretSchema s = [] {
            SecretSchema made{};
            made.name = "app.ziduve.rure.Secret";
            made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
            made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
            made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
            return made;
        }();
        return &s;
    }
    static std::string take(GError* error) {
        std::string text = error->message != nullptr ? error->message : "secret service failure";
        g_error_free(error);
        return text;
    }
};

}  // namespace rerud::remote::testing_support
