// The entries of the suite palette's commands; the table in table.cpp points at them.
#pragma once

namespace rure::app::commands {
class Call;
}

namespace rure::app::commands::entries {

void suite_search(Call& call);
void suite_commands(Call& call);
void suite_intent_availability(Call& call);
void resolve_sentence(Call& call);
void invoke_suite_action(Call& call);
void run_suite_own_action(Call& call);
void open_suite_ask_link(Call& call);
void refresh_suite_contacts(Call& call);

}  // namespace rure::app::commands::entries
