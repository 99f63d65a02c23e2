// The entries of the update, feedback and what's-new commands; the table in table.cpp points at them.
#pragma once

namespace rure::app::commands {
class Call;
}

namespace rure::app::commands::entries {

void check_for_updates(Call& call);
void download_update(Call& call);
void install_update(Call& call);
void send_feedback(Call& call);
void whats_new_media(Call& call);

}  // namespace rure::app::commands::entries
