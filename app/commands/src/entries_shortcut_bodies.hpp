// The entries of the toggle shortcut's commands; the table in table.cpp points at them.
#pragma once

namespace rure::app::commands {
class Call;
}

namespace rure::app::commands::entries {

void set_toggle_shortcut(Call& call);

}  // namespace rure::app::commands::entries
