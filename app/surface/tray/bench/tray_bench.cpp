// The tray's work on every snapshot and every minute: the model and the update pipeline over a
// large catalogue (300 clients x 10 projects), the dbusmenu table and its comparison for a menu of
// about 3,000 entries, the AppIndicator's GTK menu built anew (as its minute's client totals
// force), and the icon at the four sizes of the own item.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <rerud/desktop/dbusmenu.hpp>
#include <rure/app/surface/tray/appindicator.hpp>
#include <rure/app/surface/tray/controller.hpp>
#include <rure/app/surface/tray/render.hpp>
#include <rure/app/surface/tray/sni.hpp>

namespace rure::app::surface::tray {
namespace {
namespace tray_bench {

UtcDateTime bench_at(std::int64_t seconds) { return *UtcDateTime::from_unix(1'800'000'000 + seconds); }

ipc::AppSnapshot big_snapshot() {
    ipc::AppSnapshot s;
    s.settings.language = "en";
    for (int c = 0; c < 300; ++c) {
        ipc::PanelClient client;
        client.id = "client-" + std::to_string(c);
        client.name = "Client " + std::to_string(c);
        client.totals.base_minutes = c * 7;
        for (int p = 0; p < 10; ++p) {
            ipc::PanelProject project;
            project.id = client.id + "-project-" + std::to_string(p);
            project.client_id = client.id;
            project.name = "Project " + std::to_string(p);
            project.totals.base_minutes = p * 13;
            client.projects.push_back(std::move(project));
        }
        s.panel.clients.push_back(std::move(client));
    }
    for (int t = 0; t < 3; ++t) {
        ipc::RunningTimer timer;
        timer.entry_id = "entry-" + std::to_string(t);
        timer.started_at = bench_at(-600 * (t + 1));
        timer.project_name = "Project " + std::to_string(t);
        timer.client_color = "#3B82F6";
        s.timers.push_back(timer);
        s.today.running.push_back(ipc::RunningPart{timer.entry_id, timer.started_at, false, 0, {}});
    }
    return s;
}

// The own item as the backend; its menu and status are converted as the real worker gets them.
TrayEffects bench_effects(const std::shared_ptr<const ipc::AppSnapshot>& snapshot, const UtcDateTime& now) {
    TrayEffects fx;
    SurfaceProfile profile;
    profile.tray_host = true;
    profile.sni = true;
    fx.profile = [profile] { return profile; };
    fx.model = [snapshot, &now, cache = std::make_shared<ModelCache>()] {
        return cache->get(snapshot, now, TrayTheme::Dark);
    };
    fx.sync_title = [](const std::string&) {};
    fx.on_installed = [](bool) {};
    fx.sni_start = [](const TrayModel&) { return true; };
    fx.sni_stop = [] {};
    fx.sni_publish = [](const TrayModel&) {};
    fx.sni_set_menu = [](const TrayModel& m) { benchmark::DoNotOptimize(sni::menu_items(m.menu)); };
    fx.sni_set_status = [](const std::optional<TrayIconSpec>& icon, const std::optional<std::string>&,
                           const std::optional<std::string>&) {
        if (icon) benchmark::DoNotOptimize(sni::pixmaps(*icon));
    };
    fx.ai_install = [](const TrayModel&) { return false; };
    fx.ai_remove = [] {};
    fx.ai_set_menu = [](const TrayModel&) {};
    fx.ai_update_texts = [](const std::vector<TrayMenuItem>&, const TrayModel&) {};
    fx.ai_set_icon = [](const TrayIconSpec&) {};
    fx.ai_set_title = [](const std::string&) {};
    fx.ai_sync_check_states = [](const std::vector<TrayMenuItem>&) {};
    return fx;
}

void BM_TrayApplyModelUnchanged(benchmark::State& state) {
    const auto snapshot = std::make_shared<const ipc::AppSnapshot>(big_snapshot());
    const UtcDateTime now = bench_at(0);
    TrayController tray(bench_effects(snapshot, now));
    (void)tray.install();
    tray.on_sni_outcome(outcome::Registered{});
    for (auto _ : state) tray.apply_model();
}
BENCHMARK(BM_TrayApplyModelUnchanged)->Unit(benchmark::kMillisecond);

// Every minute the elapsed times and totals change: texts in place, same structure.
void BM_TrayApplyModelTextsChanged(benchmark::State& state) {
    const auto snapshot = std::make_shared<const ipc::AppSnapshot>(big_snapshot());
    UtcDateTime now = bench_at(0);
    TrayController tray(bench_effects(snapshot, now));
    (void)tray.install();
    tray.on_sni_outcome(outcome::Registered{});
    std::int64_t minute = 0;
    for (auto _ : state) {
        now = bench_at(60 * ++minute);
        tray.apply_model();
    }
}
BENCHMARK(BM_TrayApplyModelTextsChanged)->Unit(benchmark::kMillisecond);

void BM_TrayBuildModelAndDiffMenu(benchmark::State& state) {
    const ipc::AppSnapshot snapshot = big_snapshot();
    const auto first = sni::menu_items(model::build(snapshot, bench_at(0), TrayTheme::Dark).menu);
    const auto second = sni::menu_items(model::build(snapshot, bench_at(60), TrayTheme::Dark).menu);
    ::rerud::desktop::dbusmenu::MenuKeyMap keys;
    auto previous = ::rerud::desktop::dbusmenu::build_model(first, keys);
    state.counters["items"] = static_cast<double>(previous.size());
    bool flip = false;
    for (auto _ : state) {
        auto next = ::rerud::desktop::dbusmenu::build_model(flip ? first : second, keys);
        benchmark::DoNotOptimize(::rerud::desktop::dbusmenu::diff_menu(previous, next));
        previous = std::move(next);
        flip = !flip;
    }
}
BENCHMARK(BM_TrayBuildModelAndDiffMenu)->Unit(benchmark::kMillisecond);

// The AppIndicator shows a GTK menu that cannot change its structure in place: when a minute
// changes the client totals in the labels, the whole menu is built again on the main thread.
void BM_TrayAppIndicatorMenuRebuild(benchmark::State& state) {
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("no display for GTK: run under xvfb-run");
        return;
    }
    const ipc::AppSnapshot snapshot = big_snapshot();
    const TrayModel first = model::build(snapshot, bench_at(0), TrayTheme::Dark);
    const TrayModel second = model::build(snapshot, bench_at(60), TrayTheme::Dark);
    bool flip = false;
    for (auto _ : state) {
        auto menu = appindicator::build_menu(flip ? first.menu : second.menu);
        if (!menu) {
            state.SkipWithError(menu.error().c_str());
            return;
        }
        gtk_widget_destroy(*menu);
        g_object_unref(*menu);
        flip = !flip;
    }
}
BENCHMARK(BM_TrayAppIndicatorMenuRebuild)->Unit(benchmark::kMillisecond);

void BM_TrayIconFourSizes(benchmark::State& state) {
    const TrayIconSpec spec{{0xff49b9e9, 0xfff6823b, 0xff00ff00, 0xffffffff}, TrayTheme::Light, TrayIconState::multi};
    for (auto _ : state) {
        for (const std::uint32_t size : {16u, 22u, 24u, 32u}) benchmark::DoNotOptimize(render::icon_image(spec, size));
    }
}
BENCHMARK(BM_TrayIconFourSizes)->Unit(benchmark::kMicrosecond);

}  // namespace tray_bench
}  // namespace
}  // namespace rure::app::surface::tray
