// The entries of the commands whose bodies are part of this build, one per command and named
// after it; the table in table.cpp points at them.
#pragma once

namespace rure::app::commands {
class Call;
}

namespace rure::app::commands::entries {

void close_main_window(Call& call);
void configure_toggle_shortcut(Call& call);
void dismiss_internal_hint(Call& call);
void get_snapshot(Call& call);
void main_set_dirty(Call& call);
void nudge_act(Call& call);
void open_data_folder(Call& call);
void prepare_backfill(Call& call);
void open_external(Call& call);
void open_log_folder(Call& call);
void open_main_window(Call& call);
void open_reports_window(Call& call);
void open_settings_window(Call& call);
void quit_app(Call& call);
void resolve_idle_recovery(Call& call);
void resolve_recovery(Call& call);
void retry_suite_sync(Call& call);
void reveal_path(Call& call);
void start_timer(Call& call);
void stop_all_timers(Call& call);
void stop_timer(Call& call);
void stop_timer_at(Call& call);
void update_running_entry(Call& call);
void update_settings(Call& call);
void whats_new_from_swift(Call& call);

}  // namespace rure::app::commands::entries
