// The text a user sees for a store error: the error's UI text key looked up in the UI
// language and filled with its arguments, else the error's own English text.
#pragma once

#include <string>

#include <rure/core/calc/text_lookup.hpp>
#include <rure/storage/error.hpp>

namespace rure::app::services {

std::string store_error_message(const core::calc::TextLookup& texts, const storage::StoreError& error);

}  // namespace rure::app::services
