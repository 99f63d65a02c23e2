// The entries of the report and export commands; the table in table.cpp points at them.
#pragma once

namespace rure::app::commands {
class Call;
}

namespace rure::app::commands::entries {

void get_report(Call& call);
void export_csv(Call& call);
void export_report_csv(Call& call);
void export_timesheet_pdf(Call& call);

}  // namespace rure::app::commands::entries
