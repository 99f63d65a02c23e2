// What the mini timer's page shows: one row per running timer (label, elapsed time, colour,
// stop label), the icon state, task and time texts, the dots of several timers, the project
// offered next and up to three quick-start projects, every text in the UI language. Pure: no
// input or output, no state.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include <rure/app/ipc/views/snapshot.hpp>
#include <rure/app/ipc/views/window.hpp>
#include <rure/core/settings.hpp>
#include <rure/core/time.hpp>

namespace rure::app::surface::mini {

using core::time::UtcDateTime;

// Rows the page lists, quick-start candidates it is offered, projects it shows.
inline constexpr std::size_t kRowLimit = 6;
inline constexpr std::size_t kCandidateLimit = 9;
inline constexpr std::size_t kProjectLimit = 3;

// The first `limit` running timers as rows: the timer's label, "HH:MM" since its start
// (00:00 for a start in the future), its colour in lower-case hexadecimal ("#e9b949", eight
// digits when not opaque) and "miniTimer.stop" with the label.
std::vector<ipc::MiniTimerRow> running_rows(const std::vector<ipc::RunningTimer>& timers, std::size_t limit,
                                            std::string_view language, UtcDateTime now);

// The quick-start candidates: the snapshot's recent project ids, in order, each found among
// the projects of all clients (first match; unknown ids skipped), the first nine.
std::vector<ipc::MiniTimerProject> candidates(const ipc::AppSnapshot& snapshot);

// The page's state. `opensDown` is false here: the window sets it from where it sits.
ipc::MiniTimerState mini_timer_state(const std::vector<ipc::RunningTimer>& timers, UtcDateTime now,
                                     core::settings::TrayLabelMode label_mode, std::string_view language,
                                     const std::vector<ipc::MiniTimerProject>& candidates);

}  // namespace rure::app::surface::mini
