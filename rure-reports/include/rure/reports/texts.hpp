// The words of the exported files. The reports library holds no words of its own: every
// column name, label, sum and footer comes from the text source the application hands to
// each export, in the UI language of that moment.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <rure/core/calc/text_lookup.hpp>

namespace rure::reports {

// Fills "%@", "%d", "%f", "%i", "%s" (with any number of "l" before the conversion, "%lld")
// and their positional forms ("%2$@") with the argument texts as they are; "%%" is one "%".
// Without a position (or with position 0) the next sequential argument is taken; a missing
// argument inserts nothing; anything else after "%" stays as written. Never fails.
std::string fill_placeholders(std::string_view tmpl, std::span<const std::string> args);

// The text source of one export, borrowed for the duration of the call.
class ReportTexts {
public:
    virtual ~ReportTexts() = default;
    // The UI text for the key; the key itself when no table has it. Never fails.
    virtual std::string text(std::string_view key) const = 0;
    // The text of the key with its placeholders filled (fill_placeholders).
    std::string format(std::string_view key, std::span<const std::string> args) const;
};

// A text source over a lookup function (the application passes its UI text lookup bound to
// the UI language read just before the export).
class LookupTexts final : public ReportTexts {
public:
    explicit LookupTexts(core::calc::TextLookup lookup) : lookup_(std::move(lookup)) {}
    std::string text(std::string_view key) const override;

private:
    core::calc::TextLookup lookup_;
};

}  // namespace rure::reports
