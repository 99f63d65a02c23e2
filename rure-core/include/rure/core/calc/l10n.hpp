// Filling localised message templates ("%1$lld of %2$lld", "Rure · %lld timers · %@").
#pragma once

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

}  // namespace rure::core::calc::l10n
