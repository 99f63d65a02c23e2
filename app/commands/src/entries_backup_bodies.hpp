// The entries of the backup and reset commands; the table in table.cpp points at them.
#pragma once

namespace rure::app::commands {
class Call;
}

namespace rure::app::commands::entries {

void backup_status(Call& call);
void backup_create(Call& call);
void backup_pick_file(Call& call);
void backup_choose_folder(Call& call);
void backup_restore(Call& call);
void backup_set_password(Call& call);
void reset_all_entries(Call& call);

}  // namespace rure::app::commands::entries
