// Names set inside composed texts whatever their writing direction: a user's name that holds
// letters written right to left or marks that set a direction is kept apart from the words,
// separators and figures beside it.
#pragma once

#include <string>
#include <string_view>

namespace rerud::base::direction {

// A user's name set inside a composed text ("Project  01:30", "Rure · task · 01:30"): one that
// holds letters written right to left (Hebrew, Arabic, Syriac, Thaana, N'Ko, Samaritan, Mandaic and
// their presentation forms, the scripts of U+10800 … U+10FFF and U+1E800 … U+1EEFF) or marks that
// set a direction comes back in a first-strong isolate (U+2068 … U+2069), so that it cannot
// reorder the separators, times and names around it, nor an embedding or override it leaves open
// spill past its end; any other name comes back as it is.
std::string isolated_name(std::string_view name);
// Whether `isolated_name` wraps the name: it holds such a letter or mark.
bool needs_isolation(std::string_view name) noexcept;

}  // namespace rerud::base::direction
