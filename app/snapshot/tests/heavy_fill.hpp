// A heavy store: 110,000 entries over a year, 200 clients with 2,000 projects (every tenth
// client billing in USD), 5 running timers and 500 entries without project, written through
// the sqlite3 shell into a fresh store file.
#pragma once

#include <string_view>

namespace rure::app::snapshot::testing {

inline constexpr std::string_view kHeavyFill = R"sql(
INSERT INTO client (id, name, color, hourly_rate, currency_code)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199)
  SELECT printf('c%03d', i), printf('Client %03d', i), '#3B82F6', 80, CASE WHEN i % 10 = 0 THEN 'USD' END FROM n;
INSERT INTO project (id, client_id, name, hourly_rate, rounding_increment_minutes, rounding_mode)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)
  SELECT printf('p%04d', i), printf('c%03d', i / 10), printf('Project %04d', i), i % 3 * 50, 15, 'up' FROM n;
INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time, duration)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 109494)
  SELECT printf('e%06d', i), printf('c%03d', (i % 2000) / 10), printf('p%04d', i % 2000), 'Work',
         strftime('%Y-%m-%d %H:%M:%f', '2026-03-04 12:00:00', printf('-%d minutes', i * 4 + 60)),
         strftime('%Y-%m-%d %H:%M:%f', '2026-03-04 12:00:00', printf('-%d minutes', i * 4 + 30)), 30 FROM n;
INSERT INTO time_entry (id, entry_description, start_time, end_time, duration, is_manual)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499)
  SELECT printf('u%04d', i), 'Meeting', strftime('%Y-%m-%d %H:%M:%f', '2026-03-04 12:00:00', printf('-%d hours', i)),
         strftime('%Y-%m-%d %H:%M:%f', '2026-03-04 12:00:00', printf('-%d minutes', i * 60 - 20)), 20, 1 FROM n;
INSERT INTO time_entry (id, client_id, project_id, start_time, is_running)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4)
  SELECT printf('r%d', i), printf('c%03d', i), printf('p%04d', i * 10),
         strftime('%Y-%m-%d %H:%M:%f', '2026-03-04 13:00:00', printf('+%d minutes', i)), 1 FROM n;
)sql";

}  // namespace rure::app::snapshot::testing
