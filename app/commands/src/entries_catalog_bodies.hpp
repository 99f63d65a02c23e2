// The entries of the catalog and onboarding commands, one per command and named after it;
// the table in table.cpp points at them.
#pragma once

namespace rure::app::commands {
class Call;
}

namespace rure::app::commands::entries {

void get_catalog(Call& call);
void create_client(Call& call);
void update_client(Call& call);
void delete_client(Call& call);
void restore_client(Call& call);
void permanently_delete_client(Call& call);
void create_project(Call& call);
void update_project(Call& call);
void delete_project(Call& call);
void restore_project(Call& call);
void permanently_delete_project(Call& call);
void project_delete_plan(Call& call);
void delete_project_and_entries(Call& call);
void ensure_internal_project(Call& call);

void onboarding_set_phase(Call& call);
void onboarding_close(Call& call);
void onboarding_reopen_setup(Call& call);
void onboarding_complete_setup(Call& call);

}  // namespace rure::app::commands::entries
