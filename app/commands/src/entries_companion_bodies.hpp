// The entries of the phone companion's commands; the table in table.cpp points at them.
#pragma once

namespace rure::app::commands {
class Call;
}

namespace rure::app::commands::entries {

void companion_status(Call& call);
void companion_start_pairing(Call& call);
void companion_revoke(Call& call);

}  // namespace rure::app::commands::entries
