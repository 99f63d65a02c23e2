// Filling localised message templates ("%1$lld of %2$lld", "Rure · %lld timers · %@").
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rure::core::calc::l10n {

// A message rendered later in the UI language: the key of its template in the UI text
// tables and its arguments in order.
struct L10nMessage {
    std::string key;
    std::vector<std::string> args;

    friend bool operator==(const L10nMessage&, const L10nMessage&) = default;
};

// Fills the placeholders "%@", "%d", "%u", "%ld", "%lu", "%lld", "%llu" and their
// positional forms ("%2$@") with the argument texts as they are; "%%" is a percent sign.
// Never fails: unknown placeholders stay as written, missing arguments insert nothing.
std::string format(std::string_view tmpl, std::span<const std::string> args);
std::string format(std::string_view tmpl, std::span<const std::string_view> args);
std::string format(std::string_view tmpl, std::initializer_list<std::string_view> args);

// The length of the conversion at the start of `rest` ("lld" in "lld of"), 0 when none.
using ConversionMatcher = std::size_t (*)(std::string_view rest) noexcept;

// What "%0$" stands for: the next sequential argument (as in `format`), or the first
// argument without advancing the sequential counter (as "%1$").
enum class ZeroPosition { Sequential, First };

// The same filling with another set of conversions: the scan, positions ("%2$"), the
// sequential counter, "%%" and the failure rules are those of `format`.
std::string format_with(std::string_view tmpl, std::span<const std::string> args, ConversionMatcher conversion,
                        ZeroPosition zero = ZeroPosition::Sequential);

}  // namespace rure::core::calc::l10n
