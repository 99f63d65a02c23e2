#include <rure/reports/pdf.hpp>

#include <utility>

#include <fmt/format.h>

#include <rure/core/text.hpp>

#include "detail/strings.hpp"

namespace rure::reports::pdf {
namespace {

constexpr std::size_t kMaxNamePart = 200;

bool is_ascii_alnum(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string timesheet_file_name(std::string_view client_name, Date date) {
    // Letters without a canonical decomposition are spelled out first.
    static constexpr std::pair<std::string_view, std::string_view> kSpelled[] = {
        {"Ø", "Oe"}, {"ø", "oe"}, {"Æ", "Ae"}, {"æ", "ae"}, {"Å", "Aa"}, {"å", "aa"}, {"ß", "ss"}};
    std::string name(client_name);
    for (const auto& [from, to] : kSpelled) detail::replace_all(name, from, to);
    const std::string decomposed = core::text::nfd(name);

    std::string part;
    std::size_t i = 0;
    while (i < decomposed.size()) {
        if (!is_ascii_alnum(decomposed[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < decomposed.size() && is_ascii_alnum(decomposed[i])) ++i;
        if (!part.empty()) part.push_back('-');
        part.append(decomposed, start, i - start);
    }
    // A file name may hold 255 bytes: a very long client name is cut so the proposal can be saved.
    if (part.size() > kMaxNamePart) {
        part.resize(kMaxNamePart);
        while (part.back() == '-') part.pop_back();
    }
    if (part.empty()) part = "Kunde";
    return fmt::format("Rure-Beleg-{}-{:04}-{:02}-{:02}.pdf", part, date.year, date.month, date.day);
}

}  // namespace rure::reports::pdf
