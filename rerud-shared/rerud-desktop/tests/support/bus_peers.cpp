#include "support/bus_peers.hpp"

#include <fstream>
#include <sstream>

namespace rerud::desktop::testing {

int shell(const std::string& command, std::string* output) {
    return support::testing::shell_verbatim(command + " 2>&1", output);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<Child> test_watcher(const PrivateBus& bus, const std::string& mode, const fs::path& log,
                                   std::string* why) {
    if (shell("/usr/bin/python3 -c 'import dbus, gi'") != 0) {
        *why = "python3-dbus or python3-gi is not installed";
        return std::nullopt;
    }
    auto p = Child::spawn({"/usr/bin/python3", std::string(RURE_TEST_SOURCE_DIR) + "/tests/peers/watcher.py", mode,
                           log.string()});
    if (!p || !bus.wait_for_name("org.kde.StatusNotifierWatcher", *p)) {
        *why = "the test watcher did not start";
        return std::nullopt;
    }
    return p;
}

std::optional<Child> test_portal(const PrivateBus& bus, const std::string& parameters, const fs::path& log,
                                  std::string* why) {
    return bus.mock({"--session", "-l", log.string(), "--template",
                     std::string(RURE_TEST_SOURCE_DIR) + "/tests/peers/portal.py", "--parameters", parameters},
                    "org.freedesktop.portal.Desktop", why);
}

std::vector<std::string> signal_members(const std::string& recording) {
    std::vector<std::string> members;
    std::istringstream in(recording);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("signal ", 0) != 0) continue;
        const auto at = line.find("member=");
        if (at == std::string::npos) continue;
        const std::string member = line.substr(at + 7);
        if (member != "NameAcquired" && member != "NameLost") members.push_back(member);
    }
    return members;
}

}  // namespace rerud::desktop::testing
