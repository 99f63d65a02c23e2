#include "rure/app/services/store_error_text.hpp"

#include <rure/core/calc/l10n.hpp>

namespace rure::app::services {

std::string store_error_message(const core::calc::TextLookup& texts, const storage::StoreError& error) {
    const auto message = error.l10n_key();
    if (!message || !texts) return error.text();
    return core::calc::l10n::format(texts(message->key), message->args);
}

}  // namespace rure::app::services
