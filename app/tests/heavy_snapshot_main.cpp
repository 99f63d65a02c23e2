// Prints the snapshot of a heavy store as the native side sends it, and the mini timer's view
// built from it, as {"snapshot": …, "miniTimer": …}: the UI's tests mount every window from
// them. The store is the benchmark's (110,000 entries, 2,000 projects, five
// running timers, 500 entries without project), with a nudge waiting in its window and one
// captured application, so every window has something of everything to show.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "heavy_fill.hpp"
#include "rure/app/ipc/writer.hpp"
#include "rure/app/surface/mini/model.hpp"
#include "sources_fixture.hpp"

int main() {
    using namespace rure::app::snapshot;
    using namespace rure::app::snapshot::testing;
    const fs::path dir = fs::temp_directory_path() / ("rure-heavy-snapshot-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    int status = 1;
    {
        auto opened = rure::storage::Store::open(dir / "rure.sqlite", berlin());
        if (!opened) {
            std::cerr << "store not opened: " << opened.error().text() << "\n";
        } else {
            rure::storage::Store store(std::move(opened->store));
            int filled = 0;
            const std::string out = run("sqlite3 -batch " + shell_quote((dir / "rure.sqlite").string()) + " " +
                                            shell_quote(std::string(kHeavyFill)) + " 2>&1",
                                        &filled);
            if (filled != 0) {
                std::cerr << "store not filled: " << out << "\n";
            } else {
                Sources sources(store, dir);
                sources.timeline = rure::app::ipc::DayTimeline{};
                sources.state_copy.runtime.recent_project_ids = {"p0001", "p0002", "p0003", "p0004", "p0005"};
                rure::app::ipc::NudgeRequest nudge;
                nudge.id = "nudge-1";
                nudge.untracked_start = at(2026, 3, 4, 13, 50);
                nudge.shown_at = sources.clock;
                nudge.dominant_app_name = "Editor";
                sources.state_copy.nudge = nudge;
                sources.fg_available = true;
                BuilderCaches caches;
                const rure::app::ipc::AppSnapshot snapshot = build(sources, caches, 1, 1);
                namespace mini = rure::app::surface::mini;
                auto mini_timer = mini::mini_timer_state(snapshot.timers, sources.clock, snapshot.settings.tray_label,
                                                         "en", mini::candidates(snapshot));
                mini_timer.opens_down = true;
                std::cout << "{\"snapshot\":" << rure::app::ipc::to_json_text(snapshot) << ",\"miniTimer\":"
                          << rure::app::ipc::to_json_text(mini_timer) << "}\n";
                status = std::cout.good() ? 0 : 1;
            }
        }
    }
    fs::remove_all(dir);
    return status;
}
