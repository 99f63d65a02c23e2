// The app's credential store: the desktop one, whose failures reach the user as one text in the
// UI language.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <rure/storage/backup/keyring.hpp>

namespace rure::app::secrets {

// Logs "credential store {operation}: {error}" (target rure_app::secrets) and returns the
// text of secrets.error.unavailable in the current UI language.
std::string credential_store_error(std::string_view operation, std::string_view error);

// A credential store whose failures ("read", "write", "delete") are `credential_store_error` of
// the inner store's failure; values and missing entries pass through as they are.
class AppCredentialStore final : public storage::backup::keyring::CredentialStore {
public:
    explicit AppCredentialStore(std::shared_ptr<storage::backup::keyring::CredentialStore> inner)
        : inner_(std::move(inner)) {}

    rerud::base::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                         std::string_view account) override;
    rerud::base::expected<void, std::string> write(std::string_view service, std::string_view account,
                                                   std::string_view value) override;
    rerud::base::expected<void, std::string> remove(std::string_view service, std::string_view account) override;

private:
    std::shared_ptr<storage::backup::keyring::CredentialStore> inner_;
};

}  // namespace rure::app::secrets
