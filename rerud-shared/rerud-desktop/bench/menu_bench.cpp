// The dbusmenu side of a tray menu refresh: rebuilding the item table of a 3,000-entry menu on the
// served menu's key map and comparing it with the previous table, for an unchanged menu, one
// changed label and a changed shape.
#include <benchmark/benchmark.h>

#include "rerud/desktop/dbusmenu.hpp"

namespace {

using rerud::desktop::dbusmenu::TrayMenuItem;
namespace dbusmenu = rerud::desktop::dbusmenu;

// 300 clients with 9 projects each in submenus, plus the fixed entries: 3,000 items and more.
std::vector<TrayMenuItem> big_menu(int changed_label, bool extra) {
    std::vector<TrayMenuItem> menu = {TrayMenuItem::plain("open", "Open Rure"),
                                      TrayMenuItem::plain("today", "Today · 1:05 tracked", false),
                                      TrayMenuItem::separator_line()};
    std::vector<TrayMenuItem> clients;
    for (int c = 0; c < 300; ++c) {
        std::vector<TrayMenuItem> projects;
        for (int p = 0; p < 9; ++p) {
            const int n = c * 9 + p;
            projects.push_back(TrayMenuItem::plain("p:" + std::to_string(n),
                                                   "Project " + std::to_string(n) + (n == changed_label ? " (0:05)" : "")));
        }
        clients.push_back(TrayMenuItem::submenu("c:" + std::to_string(c), "Client " + std::to_string(c), true, std::move(projects)));
    }
    menu.push_back(TrayMenuItem::submenu("start", "Start", true, std::move(clients)));
    if (extra) menu.push_back(TrayMenuItem::plain("stop:1", "■ Stop Writing"));
    menu.push_back(TrayMenuItem::check("mini-timer", "Mini timer", true, false));
    menu.push_back(TrayMenuItem::plain("quit", "Quit"));
    return menu;
}

void run(benchmark::State& state, int changed_label, bool extra) {
    dbusmenu::MenuKeyMap keys;
    const auto old_table = dbusmenu::build_model(big_menu(-1, false), keys);
    const auto next = big_menu(changed_label, extra);
    for (auto _ : state) {
        auto table = dbusmenu::build_model(next, keys);
        if (!dbusmenu::same_menu(old_table, table)) benchmark::DoNotOptimize(dbusmenu::diff_menu(old_table, table));
        benchmark::DoNotOptimize(table);
    }
    state.counters["items"] = static_cast<double>(old_table.size());
}

void BM_MenuUnchanged(benchmark::State& state) { run(state, -1, false); }
void BM_MenuOneLabel(benchmark::State& state) { run(state, 1234, false); }
void BM_MenuShapeChanged(benchmark::State& state) { run(state, -1, true); }
BENCHMARK(BM_MenuUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MenuOneLabel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MenuShapeChanged)->Unit(benchmark::kMillisecond);

}  // namespace
