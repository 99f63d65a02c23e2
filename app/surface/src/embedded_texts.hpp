// The UI text documents compiled into the program (generated from texts/ at build time).
#pragma once

#include <string_view>

namespace rure::app::surface::text::detail {

extern const std::string_view kEnglishDocument;
extern const std::string_view kGermanDocument;

}  // namespace rure::app::surface::text::detail
