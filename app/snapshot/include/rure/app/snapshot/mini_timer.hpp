// The mini timer's whole view, built from the snapshot: the running timers as rows with
// their label, elapsed time ("01:05", "123:40") and colour text, the dots of several
// timers, the project offered next, up to three quick-start projects from the recent ones,
// and every text in the UI language.
#pragma once

#include <rure/app/ipc/views/snapshot.hpp>
#include <rure/app/ipc/views/window.hpp>
#include <rure/core/calc/text_lookup.hpp>

namespace rure::app::snapshot {

inline constexpr std::size_t kMiniProjectCandidates = 9;
inline constexpr std::size_t kMiniProjects = 3;

// `opens_down`: the mini timer sits in one of the two top corners of its screen.
ipc::MiniTimerState mini_timer_state(const ipc::AppSnapshot& snapshot, const core::calc::TextLookup& texts,
                                     bool opens_down);

}  // namespace rure::app::snapshot
