// A calendar zone whose offsets come from Python's zoneinfo: the offset changes of the zone
// of 2026, read once and looked up like a calendar's offset_at.
#pragma once

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include <rerud/mcp/suite_time.hpp>

#include "mcp_test_support.hpp"

namespace rerud::mcp::testing {

inline suite_time::SuiteZone zoneinfo_zone(const std::string& name) {
    const std::string script =
        "import sys,datetime,zoneinfo\n"
        "z=zoneinfo.ZoneInfo(sys.argv[1]);u=datetime.timezone.utc\n"
        "t=datetime.datetime(2026,1,1,tzinfo=u);end=datetime.datetime(2027,1,1,tzinfo=u);last=None\n"
        "while t<end:\n"
        "  o=int(t.astimezone(z).utcoffset().total_seconds())\n"
        "  if o!=last: print(int(t.timestamp()),o); last=o\n"
        "  t+=datetime.timedelta(minutes=30)\n";
    const fs::path file = fs::temp_directory_path() / ("rerud-mcp-zone-" + std::to_string(::getpid()) + ".py");
    write_file(file, script);
    std::istringstream lines(run_output("python3 '" + file.string() + "' '" + name + "'"));
    fs::remove(file);
    auto changes = std::make_shared<std::vector<std::pair<std::int64_t, std::int64_t>>>();
    std::int64_t at = 0;
    std::int64_t offset = 0;
    while (lines >> at >> offset) changes->emplace_back(at, offset);
    return suite_time::SuiteZone{name, [changes](std::int64_t utc) -> std::int64_t {
                                     auto it = std::upper_bound(changes->begin(), changes->end(),
                                                                std::make_pair(utc, INT64_MAX));
                                     if (it == changes->begin()) return changes->empty() ? 0 : changes->front().second;
                                     return std::prev(it)->second;
                                 }};
}

// Python's readings of wall-clock times in the zone (fold 0: the earlier instant of a fold, a
// skipped time moved forward), one "utc-seconds shown-offset" line per time.
inline std::vector<std::string> zoneinfo_readings(const std::string& zone, const std::vector<std::string>& locals) {
    const std::string script =
        "import sys,datetime,zoneinfo\n"
        "z=zoneinfo.ZoneInfo(sys.argv[1])\n"
        "for a in sys.argv[2:]:\n"
        "  d=datetime.datetime.fromisoformat(a).replace(tzinfo=z)\n"
        "  s=d.astimezone(datetime.timezone.utc).astimezone(z)\n"
        "  print(int(d.timestamp()), int(s.utcoffset().total_seconds()))\n";
    const fs::path file = fs::temp_directory_path() / ("rerud-mcp-read-" + std::to_string(::getpid()) + ".py");
    write_file(file, script);
    std::string command = "python3 '" + file.string() + "' '" + zone + "'";
    for (const auto& local : locals) command += " '" + local + "'";
    std::istringstream out(run_output(command));
    fs::remove(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

}  // namespace rerud::mcp::testing
