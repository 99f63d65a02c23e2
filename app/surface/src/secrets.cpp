#include "rure/app/surface/secrets.hpp"

namespace rure::app::secrets {

rerud::base::expected<std::optional<std::string>, std::string> AppCredentialStore::read(std::string_view service,
                                                                                         std::string_view account) {
    auto value = inner_->read(service, account);
    if (!value) return rerud::base::unexpected(credential_store_error("read", value.error()));
    return value;
}

rerud::base::expected<void, std::string> AppCredentialStore::write(std::string_view service, std::string_view account,
                                                                   std::string_view value) {
    auto written = inner_->write(service, account, value);
    if (!written) return rerud::base::unexpected(credential_store_error("write", written.error()));
    return written;
}

rerud::base::expected<void, std::string> AppCredentialStore::remove(std::string_view service,
                                                                    std::string_view account) {
    auto removed = inner_->remove(service, account);
    if (!removed) return rerud::base::unexpected(credential_store_error("delete", removed.error()));
    return removed;
}

}  // namespace rure::app::secrets
