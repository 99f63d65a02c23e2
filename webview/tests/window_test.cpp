// Real windows under a display (CI: xvfb-run inside dbus-run-session): a stand-in web UI
// calls commands, receives events, is refused what it was not granted and is held to the
// security policy; windows of one process group share a web process.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <rerud/base/log.hpp>

#include "rure/webview/application.hpp"
#include "rure/webview/plugins/clipboard.hpp"
#include "rure/webview/testing/test_assets.hpp"
#include "../src/view_glue.hpp"
#include "glib_criticals.hpp"
#include "scoped_env.hpp"
#include "test_support.hpp"

using namespace rure::webview;

namespace {

using rure::webview::testing::kPolicy;

// Lets `server` take requests on a free loopback port; the port, or 0 when it cannot.
int listen_on_loopback(SoupServer* server) {
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return 0;
    GSList* uris = soup_server_get_uris(server);
    if (uris == nullptr) return 0;
    const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return port;
}

class WebViewTest : public ::testing::Test {
protected:
    // What a fixture of its own adds to the application's settings.
    virtual void configure(AppConfig& /*config*/) {}

    void SetUp() override {
        if (!rure::webview::testing::have_display()) GTEST_SKIP() << rure::webview::testing::kNoDisplay;
        if (environment_names_languages()) languages_set_in_process_ = true;
        AppConfig config;
        config.identifier = "app.ziduve.rure.test";
        config.assets = &rure::webview::testing::test_assets();
        config.csp = kPolicy;
        configure(config);
        for (const char* cmd : {"add", "failing", "ready", "report", "seen", "painted", "silent", "encoded",
                                "throwing", "no_such_command", "plugin:event|listen", "plugin:event|unlisten",
                                "plugin:clipboard-manager|write_text"}) {
            config.access.allow(cmd, "test");
        }
        config.access.allow("secret", "main");
        auto created = Application::create(std::move(config));
        if (!created) GTEST_SKIP() << created.error();
        app = std::move(*created);
    }

    // Whether an application made now hands its pages a language list of its own (the
    // environment's first language is no "C" or "POSIX"). The engine keeps the list an application
    // set for every later one in the same process.
    static bool environment_names_languages() {
        const char* const* names = g_get_language_names();
        if (names == nullptr || names[0] == nullptr) return false;
        const std::string_view first = names[0];
        const std::string_view tag = first.substr(0, first.find_first_of(".@"));
        return !tag.empty() && tag != "C" && tag != "POSIX";
    }
    static inline bool languages_set_in_process_ = false;

    // Takes the page's "report" call: its results go to `results` and the main loop ends.
    void quit_on_report(Json& results) {
        app->add_command("report", CommandThread::Main, [this, &results](Invocation inv) {
            results = inv.arg("results");
            inv.resolve();
            app->quit(0);
        });
    }
    // Runs the main loop until quit() or the timeout; false on timeout.
    bool run_for(int seconds) { return rure::webview::testing::run_for(*app, seconds); }
    // The test page at `url` in a window labelled "test" (null when it could not be made).
    rure::webview::Window* open_test_page(std::string url) {
        WindowOptions options;
        options.label = "test";
        options.url = std::move(url);
        auto created = app->create_window(options);
        return created ? *created : nullptr;
    }

    std::unique_ptr<Application> app;
};

}  // namespace

TEST_F(WebViewTest, PageCallsCommandsReceivesEventsAndIsHeldToGrantsAndPolicy) {
    std::atomic<bool> add_on_worker{false};
    Json results;
    // Answered with JSON text the command encoded itself.
    app->add_command("add", CommandThread::Worker, [&](Invocation inv) {
        add_on_worker = !app->on_main_thread();
        inv.resolve_json(std::to_string(inv.arg("a").get<int>() + inv.arg("b").get<int>()));
    });
    app->add_sync_command("failing", CommandThread::Main, [](const Invocation&) -> rerud::base::expected<Json, Json> {
        return rerud::base::unexpected(Json("the display text"));
    });
    app->add_command("ready", CommandThread::Main, [&](Invocation inv) {
        inv.resolve();
        app->emit("test://other", Json{{"should", "not arrive"}});
        app->emit_json_to("test", "test://ping", R"({"n":7})");
    });
    quit_on_report(results);
    app->add_sync_command("secret", CommandThread::Main, [](const Invocation&) -> rerud::base::expected<Json, Json> {
        ADD_FAILURE() << "a refused command ran";
        return Json(nullptr);
    });

    // Another origin that answers every request: nothing may reach it.
    std::atomic<int> other_origin_requests{0};
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer counter) {
            ++*static_cast<std::atomic<int>*>(counter);
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, "<p>other</p>", 12);
        },
        &other_origin_requests, nullptr);
    const int port = listen_on_loopback(server);
    ASSERT_GT(port, 0);

    WindowOptions options;
    options.label = "test";
    options.url = "index.html?port=" + std::to_string(port);
    options.width = 400;
    options.height = 300;
    ASSERT_TRUE(app->create_window(options).has_value());
    const bool reported = run_for(60);
    soup_server_disconnect(server);
    g_object_unref(server);
    ASSERT_TRUE(reported) << "the page did not report in time";

    ASSERT_FALSE(results.contains("crashed")) << results.dump(2);
    EXPECT_EQ(results["presence"], true);
    EXPECT_EQ(results["label"], "test");
    EXPECT_EQ(results["contentType"], "text/html");
    EXPECT_EQ(results["styleApplied"], true) << "the style sheet did not load as text/css";

    EXPECT_EQ(results["add"], (Json{{"ok", true}, {"value", 5}}));
    EXPECT_EQ(results["bracketText"], (Json{{"ok", true}, {"value", 5}}));
    EXPECT_TRUE(add_on_worker.load());
    EXPECT_EQ(results["failing"], (Json{{"ok", false}, {"error", "the display text"}}));

    EXPECT_EQ(results["event"]["payload"], (Json{{"n", 7}}));
    EXPECT_EQ(results["event"]["event"], "test://ping");
    EXPECT_TRUE(results["event"]["id"].is_number_integer());
    EXPECT_FALSE(results.contains("otherAfterUnlisten"));

    EXPECT_EQ(results["refused"], (Json{{"ok", false}, {"error", "Command secret not allowed by ACL"}}));
    EXPECT_EQ(results["unknown"], (Json{{"ok", false}, {"error", "Command no_such_command not found"}}));
    EXPECT_EQ(results["clipboardRead"],
              (Json{{"ok", false}, {"error", "Command plugin:clipboard-manager|read_text not allowed by ACL"}}));
    EXPECT_EQ(results["clipboardWrite"]["ok"], true);
    EXPECT_EQ(clipboard::read_text().value_or(""), "copied from the page");

    // The policy: no inline script, no other origin; data: images load.
    EXPECT_EQ(results["inlineRan"], false);
    EXPECT_EQ(results["fetch"]["ok"], false);
    EXPECT_EQ(results["dataImage"], "loaded");
    EXPECT_EQ(results["remoteImage"], "error");
    EXPECT_EQ(results["stillHere"], true);
    EXPECT_EQ(results["forged"]["value"], (Json{{"ok", false}, {"error", "Command add not allowed by ACL"}}));
    EXPECT_EQ(results["malformed"]["value"], (Json{{"ok", false}, {"error", "malformed IPC message"}}));
    EXPECT_EQ(results["deep"]["value"], (Json{{"ok", false}, {"error", "malformed IPC message"}}));
    EXPECT_EQ(results["frame"], "blocked");
    const std::string violations = results["violations"].dump();
    EXPECT_NE(violations.find("script-src"), std::string::npos) << violations;
    EXPECT_NE(violations.find("connect-src"), std::string::npos) << violations;
    EXPECT_NE(violations.find("img-src"), std::string::npos) << violations;
    EXPECT_EQ(other_origin_requests.load(), 0) << "a request reached the other origin";
}

TEST_F(WebViewTest, ADocumentOfAnotherOriginInAWindowCanCallNothing) {
    std::atomic<bool> ran{false};
    app->add_command("add", CommandThread::Main, [&](Invocation inv) {
        ran = true;
        inv.resolve(3);
    });
    // Serves a page that calls through the bridge it finds, and takes the answer back as a query.
    struct Served {
        Application* app;
        std::string answer;
    } served{app.get(), {}};
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
            auto* s = static_cast<Served*>(data);
            if (std::string_view(path) == "/answer") {
                const char* r = query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "r")) : nullptr;
                s->answer = r != nullptr ? r : "";
                soup_server_message_set_status(msg, 204, nullptr);
                s->app->quit(0);
                return;
            }
            static constexpr std::string_view page = R"(<!doctype html><script>
window.__RURE_IPC__.invoke('add', { a: 1, b: 2 })
  .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))
  .then((r) => { new Image().src = '/answer?r=' + encodeURIComponent(JSON.stringify(r)); });
</script>)";
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, page.data(), page.size());
        },
        &served, nullptr);
    const int port = listen_on_loopback(server);
    ASSERT_GT(port, 0);

    rure::webview::Window* w = open_test_page("index.html?mode=paint");
    ASSERT_NE(w, nullptr);
    // Navigation keeps to the asset scheme; here the other document is let in past that rule.
    g_signal_handlers_disconnect_by_func(w->web_view(), reinterpret_cast<gpointer>(detail::on_decide_policy), w);
    webkit_web_view_load_uri(w->web_view(), ("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
    const bool answered = run_for(30);
    soup_server_disconnect(server);
    g_object_unref(server);
    ASSERT_TRUE(answered) << "the other document did not report";

    EXPECT_EQ(Json::parse(served.answer, nullptr, false),
              (Json{{"ok", false}, {"error", "Command add not allowed by ACL"}}));
    EXPECT_FALSE(ran.load()) << "a refused command ran";
}

TEST_F(WebViewTest, AnAddressWithAPercentThatBeginsNoEscapeStaysTheProgramsOwn) {
    // WebKit keeps such a '%' as it is in the address of a document, of its requests and of
    // the links it follows.
    app->add_command("add", CommandThread::Main,
                     [](Invocation inv) { inv.resolve(inv.arg("a").get<int>() + inv.arg("b").get<int>()); });
    Json seen;
    app->add_command("seen", CommandThread::Main, [&](Invocation inv) {
        seen = inv.args();
        inv.resolve();
    });
    Json results;
    quit_on_report(results);
    ASSERT_NE(open_test_page("index.html?mode=address"), nullptr);
    const bool reported = run_for(20);

    EXPECT_EQ(seen["address"], "rure-ui://localhost/index.html?mode=address&share=100%#50%");
    EXPECT_EQ(seen["add"], (Json{{"ok", true}, {"value", 5}})) << "a call from the page was refused";
    EXPECT_EQ(seen["image"], "loaded") << "a request of the page was not served";
    ASSERT_TRUE(reported) << "the page did not follow its link to itself";
    EXPECT_EQ(results["arrived"], "rure-ui://localhost/index.html?mode=address&step=next&share=100%");
}

namespace {

// A page of links that the pointer, driven with xdotool on X11, follows, drags or drops onto.
// The opener takes no address here, so a link handed to it is only logged as not opened, and
// nothing is started on the desktop the tests run on.
class PointerTest : public WebViewTest {
protected:
    void configure(AppConfig& config) override { config.access.set_global_scope("opener", Scope{}); }

    void SetUp() override {
        WebViewTest::SetUp();
        if (IsSkipped()) return;
        if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "the pointer is driven on X11 only";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    }

    // Opens the page of links, 300 × 200, once it has laid them out; `x`, `y`: its view's origin
    // on the screen. Null when it could not.
    rure::webview::Window* open_links_page(int& x, int& y) { return open_page("links", x, y); }
    // The same for the page of `mode`.
    rure::webview::Window* open_page(const std::string& mode, int& x, int& y) {
        app->add_command("ready", CommandThread::Main, [this](Invocation inv) {
            inv.resolve();
            app->quit(0);
        });
        WindowOptions options;
        options.label = "test";
        options.url = "index.html?mode=" + mode;
        options.width = 300;
        options.height = 200;
        auto created = app->create_window(options);
        if (!created || !run_for(30)) return nullptr;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET((*created)->web_view())), &x, &y);
        return *created;
    }

    // Pumps the main loop until `done` holds or `seconds` have passed.
    static void pump_until(const std::function<bool()>& done, int seconds = 20) {
        const gint64 end = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
        while (!done() && g_get_monotonic_time() < end) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
    }
    static void pump_for(int seconds) {
        pump_until([] { return false; }, seconds);
    }
};

}  // namespace

// A link the user follows with the pointer, however they follow it, goes to the desktop's
// opener once, and the window stays on its page: no navigation within it, no web-view window
// of its own.
TEST_F(PointerTest, ALinkTheUserFollowsGoesToTheOpenerAndTheWindowStaysOnItsPage) {
    rerud::base::log::Capture capture;
    int x = 0, y = 0;
    rure::webview::Window* w = open_links_page(x, y);
    ASSERT_NE(w, nullptr) << "the page did not lay its links out";

    const auto not_opened = [&](const std::string& url) {
        const std::string line = "link not opened: URL " + url + " is not allowed by the opener's scope";
        const auto lines = capture.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(line) != std::string::npos; });
    };
    struct Case {
        const char* how;
        int band;
        const char* pointer;
        const char* url;
    };
    const Case cases[] = {
        {"a click", 0, "click 1", "https://opened.invalid/plain"},
        {"a middle click", 0, "click 2", "https://opened.invalid/plain"},
        {"a Ctrl+click", 0, "keydown ctrl click 1 keyup ctrl", "https://opened.invalid/plain"},
        {"a click on a link to a window of its own", 1, "click 1", "https://opened.invalid/blank"},
        {"a middle click on a link to a window of its own", 1, "click 2", "https://opened.invalid/blank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        capture.clear();
        const std::string drive = "xdotool mousemove " + std::to_string(x + 150) + " " +
                                  std::to_string(y + c.band * 60 + 30) + " " + c.pointer;
        ASSERT_EQ(std::system(drive.c_str()), 0);
        pump_until([&] { return not_opened(c.url) != 0; });
        EXPECT_EQ(not_opened(c.url), 1) << "the followed link did not reach the opener once";
        for (const auto& line : capture.lines()) EXPECT_EQ(line.find("blocked"), std::string::npos) << line;
    }
    EXPECT_EQ(app->windows().size(), 1u) << "a followed link opened a window";
    EXPECT_EQ(w->current_url(), "rure-ui://localhost/index.html?mode=links");
}

// A right click in a field brings up the engine's menu of its editing entries: the window's
// handlers hear that it is up, for the keyboard it takes from the window, and that it is gone
// when Escape closes it.
TEST_F(PointerTest, TheEnginesMenuOfAFieldIsToldWhenItComesAndGoes) {
    std::vector<WindowEvent::Kind> seen;
    app->on_window_event([&](rure::webview::Window&, WindowEvent& e) {
        if (e.kind == WindowEvent::Kind::ContextMenuShown || e.kind == WindowEvent::Kind::ContextMenuDismissed) {
            seen.push_back(e.kind);
        }
    });
    int x = 0, y = 0;
    ASSERT_NE(open_page("field", x, y), nullptr) << "the page did not lay its field out";
    const std::string click = "xdotool mousemove " + std::to_string(x + 150) + " " + std::to_string(y + 100) + " click 3";
    ASSERT_EQ(std::system(click.c_str()), 0);
    pump_until([&] { return !seen.empty(); });
    EXPECT_EQ(seen, std::vector<WindowEvent::Kind>{WindowEvent::Kind::ContextMenuShown});
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    pump_until([&] { return seen.size() >= 2; });
    EXPECT_EQ(seen, (std::vector<WindowEvent::Kind>{WindowEvent::Kind::ContextMenuShown,
                                                     WindowEvent::Kind::ContextMenuDismissed}));
}

// A file or a link dropped onto a window is not loaded into it, whatever the engine does with
// a drop by itself: the window stays on its page and nothing is handed to the opener.
TEST_F(PointerTest, AFileOrALinkDroppedOntoAWindowLeavesItOnItsPageAndOpensNothing) {
    rerud::base::log::Capture capture;
    int x = 0, y = 0;
    rure::webview::Window* w = open_links_page(x, y);
    ASSERT_NE(w, nullptr) << "the page did not lay its links out";

    // What the desktop's file manager or browser offers: an address in a URI list.
    struct Source {
        std::string uri;
    } source;
    GtkWidget* from = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(from), 100, 100);
    gtk_window_move(GTK_WINDOW(from), x + 320, y);
    GtkWidget* handle = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(from), handle);
    GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(handle, GDK_BUTTON1_MASK, &uri_list, 1, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
    const auto give = +[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer d) {
        gchar* uris[] = {const_cast<gchar*>(static_cast<Source*>(d)->uri.c_str()), nullptr};
        gtk_selection_data_set_uris(data, uris);
    };
    g_signal_connect(handle, "drag-data-get", G_CALLBACK(give), &source);
    gtk_widget_show_all(from);
    pump_until([&] { return gtk_widget_get_mapped(from); });
    int fx = 0, fy = 0;
    gdk_window_get_origin(gtk_widget_get_window(from), &fx, &fy);

    const std::string file = std::string(RURE_TEST_BINARY_DIR) + "/dropped-onto-a-window.html";
    ASSERT_TRUE(g_file_set_contents(file.c_str(), "<p>a file's own page</p>", -1, nullptr));
    gchar* file_uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    const std::string dropped_file = file_uri;
    g_free(file_uri);
    // The drag as the source sees it: begun, and the action the page under the pointer took on.
    GdkDragContext* drag = nullptr;
    g_signal_connect(handle, "drag-begin",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* c, gpointer d) {
                         g_set_object(static_cast<GdkDragContext**>(d), c);
                     }),
                     &drag);
    const auto accepted = [&] { return drag && gdk_drag_context_get_selected_action(drag) != 0; };
    // Runs xdotool with `how` while the loop runs, as a drag needs both sides to answer; true
    // once it has ended. Held by the watch as well, which may outlive this turn when xdotool hangs.
    const auto drive = [&](const std::string& how) {
        GPid pid = 0;
        gchar** argv = nullptr;
        const auto driven = std::make_shared<bool>(false);
        const std::string line = "xdotool " + how;
        if (!g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) return false;
        const bool spawned = g_spawn_async(nullptr, argv, nullptr,
                                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                           nullptr, &pid, nullptr);
        g_strfreev(argv);
        if (!spawned) return false;
        g_child_watch_add_full(
            G_PRIORITY_DEFAULT, pid, +[](GPid, gint, gpointer done) { **static_cast<std::shared_ptr<bool>*>(done) = true; },
            new std::shared_ptr<bool>(driven), +[](gpointer done) { delete static_cast<std::shared_ptr<bool>*>(done); });
        pump_until([&] { return *driven; });
        return *driven;
    };
    // Drops the view itself took in, whatever its page then made of them.
    int dropped = 0;
    g_signal_connect(GTK_WIDGET(w->web_view()), "drag-drop",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer n) {
                         ++*static_cast<int*>(n);
                         return FALSE;
                     }),
                     &dropped);
    // The engine asks to load a dropped link every time, a dropped file most times only; a load it
    // did not ask for would show as the window's address.
    const struct {
        std::string uri;
        bool always_asked;
    } drops[] = {{dropped_file, false}, {"https://opened.invalid/dropped", true}};
    for (const auto& drop : drops) {
        SCOPED_TRACE(drop.uri);
        source.uri = drop.uri;
        capture.clear();
        // Pressed on the source and moved over the page in steps; let go there only once the page
        // has taken the drag on, as the engine answers a drag's motion from its web process and a
        // release before that answer is a drop onto nothing. A drag the desktop did not begin
        // (the press came before the source was ready for it) is tried again.
        for (int attempt = 0; attempt < 3 && !accepted(); ++attempt) {
            g_clear_object(&drag);
            std::string how = "mousemove " + std::to_string(fx + 50) + " " + std::to_string(fy + 50) +
                              " sleep 0.2 mousedown 1 sleep 0.2";
            for (int step = 1; step <= 8; ++step) {
                how += " mousemove " + std::to_string(fx + 50 + (x + 150 - fx - 50) * step / 8) + " " +
                       std::to_string(fy + 50 + (y + 150 - fy - 50) * step / 8) + " sleep 0.1";
            }
            ASSERT_TRUE(drive(how)) << "xdotool did not drive the drag";
            pump_until(accepted);
            if (!accepted()) {
                ASSERT_TRUE(drive("mouseup 1")) << "xdotool did not let the button go";
            }
        }
        ASSERT_TRUE(accepted()) << "the page never took the drag on";
        const int before = dropped;
        ASSERT_TRUE(drive("mouseup 1")) << "xdotool did not let the button go";
        const std::string refused = "navigation to " + drop.uri + " blocked in window test";
        const auto seen = [&] {
            const auto lines = capture.lines();
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(refused) != std::string::npos; });
        };
        pump_until([&] { return dropped > before; });
        ASSERT_GT(dropped, before) << "the drop did not reach the view";
        if (drop.always_asked) {
            pump_until(seen);
            EXPECT_TRUE(seen()) << "the drop did not ask to load what it carried";
        } else {
            pump_for(3);
        }
        for (const auto& line : capture.lines()) EXPECT_EQ(line.find("link not opened"), std::string::npos) << line;
        EXPECT_EQ(w->current_url(), "rure-ui://localhost/index.html?mode=links");
        g_clear_object(&drag);
    }
    gtk_widget_destroy(from);
    g_remove(file.c_str());
}

TEST_F(WebViewTest, AHiddenWindowsPageGetsTheLatestHeldEventWhenShownOrBeforeAnyLaterEvent) {
    app->hold_while_hidden("test://state");
    int native_states = 0;
    app->listen_text("test://state", [&](const std::string&, std::string_view) { ++native_states; });
    rure::webview::Window* w = nullptr;
    std::vector<std::pair<std::string, Json>> seen;
    app->add_command("ready", CommandThread::Main, [&](Invocation inv) {
        inv.resolve();
        app->emit("test://state", Json{{"n", 0}});
        app->emit_to("test", "test://note", Json("visible"));
    });
    // Each note arrives after every event delivered before it: the page has heard those by then.
    // A probe is a script run in the page, no event: it shows what the page has heard so far.
    const std::string probe = "window.__RURE_IPC__.invoke('seen', {event: 'probe', payload: 'hidden'});";
    app->add_command("seen", CommandThread::Main, [&](Invocation inv) {
        const Json payload = inv.arg("payload");
        const std::string event = inv.arg("event").get<std::string>();
        seen.emplace_back(event, payload);
        inv.resolve();
        if (payload == Json("visible")) {
            w->hide();
            app->emit("test://state", Json{{"n", 1}});
            app->emit_json_to("test", "test://state", R"({"n":2})");
            // The note may depend on the state before it (a sheet for an entry only that state
            // has): the page hears the held state first.
            app->emit_to("test", "test://note", Json("hidden"));
        } else if (payload == Json("hidden") && event == "test://note") {
            app->emit("test://state", Json{{"n", 3}});
            app->emit("test://state", Json{{"n", 4}});
            w->evaluate(probe);
        } else if (event == "probe") {
            w->show();
            app->emit_to("test", "test://note", Json("shown"));
        } else if (payload == Json("shown")) {
            app->quit(0);
        }
    });
    w = open_test_page("index.html?mode=events");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(run_for(60)) << "the page did not hear every note in time";

    const std::vector<std::pair<std::string, Json>> expected = {
        {"test://state", Json{{"n", 0}}},
        {"test://note", "visible"},
        {"test://state", Json{{"n", 2}}},
        {"test://note", "hidden"},
        {"probe", "hidden"},
        {"test://state", Json{{"n", 4}}},
        {"test://note", "shown"},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(native_states, 5) << "native listeners hear every one";
}

namespace {

// The most memory this process has held at once, in KiB (-1 when it cannot be read).
long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

// A script run in a page is fire and forget: what its last statement comes to stays in the page,
// also when its last line is a comment, where before the engine copied that value over into
// this process for nobody, however large. The page still runs the script as given.
TEST_F(WebViewTest, AScriptRunInAPageLeavesItsValueThere) {
    constexpr long kValueKiB = 128 * 1024;  // the first script's value
    long before = -1;
    app->add_command("painted", CommandThread::Main, [&](Invocation inv) {
        inv.resolve();
        before = peak_resident_kib();
        rure::webview::Window* w = app->window("test");
        w->evaluate("var big = 'x'.repeat(128 * 1024 * 1024); big // closing comment");
        w->evaluate("window.__RURE_IPC__.invoke('report', {results: {ran: big.length === 128 * 1024 * 1024}});");
    });
    Json results;
    long after = -1;
    app->add_command("report", CommandThread::Main, [&](Invocation inv) {
        // Whatever the first script sent this process came before this call.
        after = peak_resident_kib();
        results = inv.arg("results");
        inv.resolve();
        app->quit(0);
    });
    ASSERT_NE(open_test_page("index.html?mode=paint"), nullptr);
    ASSERT_TRUE(run_for(60)) << "the page did not report";

    EXPECT_EQ(results, Json({{"ran", true}}));
    ASSERT_GT(before, 0) << "no peak resident size in /proc/self/status";
    EXPECT_LT(after - before, kValueKiB / 2) << "the script's value came over into this process";
}

// An event a page must not miss while it loads: what was sent to the window before its page
// listened reaches the page, the latest of it, right after it subscribes; from then on the page
// hears each one as it is sent. Other events sent before the page listened are lost to it.
TEST_F(WebViewTest, AnEventSentBeforeThePageListensReachesItOnceItSubscribes) {
    app->hold_until_listened("test://note");
    int native_notes = 0;
    app->listen_text("test://note", [&](const std::string&, std::string_view) { ++native_notes; });
    std::vector<std::pair<std::string, Json>> seen;
    app->add_command("ready", CommandThread::Main, [&](Invocation inv) {
        inv.resolve();
        app->emit_to("test", "test://note", Json("after"));
    });
    app->add_command("seen", CommandThread::Main, [&](Invocation inv) {
        seen.emplace_back(inv.arg("event").get<std::string>(), inv.arg("payload"));
        inv.resolve();
        if (inv.arg("payload") == Json("after")) app->quit(0);
    });
    ASSERT_NE(open_test_page("index.html?mode=events"), nullptr);
    // Sent while the page loads.
    app->emit_to("test", "test://note", Json("first"));
    app->emit("test://note", Json("latest"));
    app->emit("test://state", Json{{"n", 0}});
    ASSERT_TRUE(run_for(60)) << "the page did not hear the notes in time";

    const std::vector<std::pair<std::string, Json>> expected = {
        {"test://note", "latest"},
        {"test://note", "after"},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(native_notes, 3) << "native listeners hear every one";
}

// A page whose web process ended listens to nothing any more: what is sent to its window before
// the page loaded again is held for the new page like anything sent before a page listens, not
// handed to the one that is gone.
TEST_F(WebViewTest, AnEventSentWhileAPageIsGoneReachesThePageLoadedAgain) {
    app->hold_until_listened("test://note");
    std::vector<Json> notes;
    int readies = 0;
    app->add_command("ready", CommandThread::Main, [&](Invocation inv) {
        inv.resolve();
        if (++readies == 1) {
            webkit_web_view_terminate_web_process(app->window("test")->web_view());
        } else {
            app->emit_to("test", "test://note", Json("after"));
        }
    });
    app->add_command("seen", CommandThread::Main, [&](Invocation inv) {
        if (inv.arg("event") == Json("test://note")) notes.push_back(inv.arg("payload"));
        inv.resolve();
        if (inv.arg("payload") == Json("after")) app->quit(0);
    });
    rure::webview::Window* w = open_test_page("index.html?mode=events");
    ASSERT_NE(w, nullptr);
    g_signal_connect_after(w->web_view(), "web-process-terminated",
                           G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                               static_cast<Application*>(data)->emit_to("test", "test://note", Json("meanwhile"));
                           }),
                           app.get());
    ASSERT_TRUE(run_for(60)) << "the page loaded again did not hear the notes in time";
    EXPECT_EQ(notes, (std::vector<Json>{"meanwhile", "after"}));
}

namespace {

// A second window, "other", with the calls the events page makes.
class TwoWindowsTest : public WebViewTest {
protected:
    void configure(AppConfig& config) override {
        for (const char* cmd : {"ready", "seen", "plugin:event|listen"}) config.access.allow(cmd, "other");
    }
};

}  // namespace

TEST_F(TwoWindowsTest, AnEventSentToOneWindowReachesThatWindowsPageOnly) {
    int ready = 0;
    std::map<std::string, std::vector<std::string>> seen;
    std::size_t heard = 0;
    app->add_command("ready", CommandThread::Main, [&](Invocation inv) {
        inv.resolve();
        if (++ready < 2) return;
        app->emit_to("test", "test://note", Json("to test"));
        app->emit_json_to("other", "test://note", R"("to other")");
        app->emit("test://note", Json("to all"));
    });
    app->add_command("seen", CommandThread::Main, [&](Invocation inv) {
        seen[inv.window_label()].push_back(inv.arg("payload").dump());
        inv.resolve();
        if (++heard == 4) app->quit(0);
    });
    for (const char* label : {"test", "other"}) {
        WindowOptions options;
        options.label = label;
        options.url = "index.html?mode=events";
        ASSERT_TRUE(app->create_window(options).has_value()) << label;
    }
    ASSERT_TRUE(run_for(60)) << "the pages did not hear the notes in time";
    for (auto& [label, payloads] : seen) std::sort(payloads.begin(), payloads.end());
    const std::map<std::string, std::vector<std::string>> expected = {
        {"test", {R"("to all")", R"("to test")"}},
        {"other", {R"("to all")", R"("to other")"}},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(WebViewTest, PagesFinishWorkTheyAwaitBeforeAnotherThreadGoesOn) {
    // The page's work awaits a command that answers late, from a thread of its own: the waiting
    // thread goes on only once the page has heard that answer.
    std::atomic<bool> answered{false};
    std::vector<std::string> visibility;
    app->add_command("seen", CommandThread::Main, [&](Invocation inv) {
        visibility.push_back(inv.arg("payload").get<std::string>());
        std::thread([inv = std::move(inv), &answered]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            answered = true;
            inv.resolve();
        }).detach();
    });
    const std::string work =
        "await window.__RURE_IPC__.invoke('seen', {event: 'work', payload: document.visibilityState});";
    struct Outcome {
        bool finished = false;
        bool answered_first = false;
    };
    std::vector<Outcome> outcomes;
    bool thrown = true, from_main = true;
    rure::webview::Window* w = nullptr;
    app->add_command("painted", CommandThread::Main, [&](Invocation inv) {
        inv.resolve();
        from_main = app->handle().run_in_pages(work, std::chrono::seconds(20));
        std::thread([&, handle = app->handle()] {
            // The second round runs in the page of a window closed to the user, once the page
            // has heard so: what it holds back until it is hidden goes out then.
            const std::string once_hidden =
                "if (document.visibilityState !== 'hidden') await new Promise((r) => "
                "document.addEventListener('visibilitychange', r, {once: true}));";
            for (const std::string& before : {std::string(), once_hidden}) {
                Outcome o;
                o.finished = handle.run_in_pages(before + work, std::chrono::seconds(20));
                o.answered_first = answered.exchange(false);
                outcomes.push_back(o);
                handle.post_to_app([&](Application&) { w->hide(); });
            }
            thrown = handle.run_in_pages("throw new Error('no');", std::chrono::seconds(20));
            handle.quit(0);
        }).detach();
    });
    w = open_test_page("index.html?mode=paint");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(run_for(60)) << "the page's work did not finish in time";

    EXPECT_FALSE(from_main) << "the main thread cannot wait for pages its loop serves";
    ASSERT_EQ(outcomes.size(), 2u);
    for (const auto& o : outcomes) {
        EXPECT_TRUE(o.finished);
        EXPECT_TRUE(o.answered_first) << "the wait ended before the page's work did";
    }
    EXPECT_EQ(visibility, (std::vector<std::string>{"visible", "hidden"}));
    EXPECT_FALSE(thrown) << "work that failed is no finished work";
}

TEST_F(WebViewTest, CommandsAnswerFromAnyThreadAndUnansweredCallsAreRejected) {
    app->add_command("add", CommandThread::Main, [&](Invocation inv) {
        // Answered later from a thread of its own.
        std::thread([inv = std::move(inv)]() mutable {
            inv.resolve(inv.arg("a").get<int>() + inv.arg("b").get<int>());
        }).detach();
    });
    app->add_command("silent", CommandThread::Worker, [](Invocation) {});
    app->add_sync_command("failing", CommandThread::Worker, [](const Invocation&) -> rerud::base::expected<Json, Json> {
        throw std::runtime_error("exploded");
    });
    std::vector<std::pair<bool, Json>> answers(7);
    int pending = 7;
    auto record = [&](int i) {
        return [&, i](bool ok, Json value) {
            answers[static_cast<std::size_t>(i)] = {ok, std::move(value)};
            if (--pending == 0) app->quit(0);
        };
    };
    app->invoke("test", "add", Json{{"a", 40}, {"b", 2}}, record(0));
    app->invoke("test", "silent", Json::object(), record(1));
    app->invoke("test", "failing", Json::object(), record(2));
    app->invoke("test", "add", Json{{"a", 1}, {"b", 1}}, record(3), ExecutionContext::Remote);
    app->invoke("nudge", "add", Json{{"a", 1}, {"b", 1}}, record(4));
    // A name nobody registered is unknown before any grant is looked at; plugin commands are
    // refused by the grants first.
    app->invoke("nudge", "Add", Json::object(), record(5));
    app->invoke("nudge", "plugin:clipboard-manager|read_text", Json::object(), record(6));
    ASSERT_TRUE(run_for(20));
    EXPECT_EQ(answers[0], std::make_pair(true, Json(42)));
    EXPECT_EQ(answers[1], std::make_pair(false, Json("Command silent ended without an answer")));
    EXPECT_EQ(answers[2], std::make_pair(false, Json("exploded")));
    EXPECT_EQ(answers[3], std::make_pair(false, Json("Command add not allowed by ACL")));
    EXPECT_EQ(answers[4], std::make_pair(false, Json("Command add not allowed by ACL")));
    EXPECT_EQ(answers[5], std::make_pair(false, Json("Command Add not found")));
    EXPECT_EQ(answers[6], std::make_pair(false, Json("Command plugin:clipboard-manager|read_text not allowed by ACL")));
}

// A handler that throws, on either thread, answers the call with what it threw, once: a throw
// that is no standard exception as well, which the process survives.
TEST_F(WebViewTest, AThrowingHandlerAnswersWithWhatItThrewOnEitherThread) {
    enum class Throws { Exception, Other, AfterAnswering };
    struct Case {
        const char* name;
        CommandThread thread;
        Throws throws;
        std::pair<bool, Json> answer;
    };
    const Case cases[] = {
        {"exception on the main thread", CommandThread::Main, Throws::Exception, {false, "exploded"}},
        {"exception on a worker", CommandThread::Worker, Throws::Exception, {false, "exploded"}},
        {"other throw on the main thread", CommandThread::Main, Throws::Other, {false, "Command throwing failed"}},
        {"other throw on a worker", CommandThread::Worker, Throws::Other, {false, "Command throwing failed"}},
        {"throw after answering", CommandThread::Worker, Throws::AfterAnswering, {true, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->add_command("throwing", c.thread, [throws = c.throws](Invocation inv) {
            switch (throws) {
                case Throws::Exception: throw std::runtime_error("exploded");
                case Throws::Other: throw 42;
                case Throws::AfterAnswering:
                    inv.resolve(1);
                    throw std::runtime_error("exploded after the answer");
            }
        });
        const auto answers = std::make_shared<std::vector<std::pair<bool, Json>>>();
        app->invoke("test", "throwing", Json::object(), [this, answers](bool ok, Json value) {
            answers->emplace_back(ok, std::move(value));
            app->quit(0);
        });
        ASSERT_TRUE(run_for(20));
        // Anything answered twice would be queued by now.
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(*answers, (std::vector<std::pair<bool, Json>>{c.answer}));
    }
}

TEST_F(WebViewTest, WorkPostedWithoutTheApplicationFindsItGoneOnceItsDestructionBegan) {
    const std::weak_ptr<Application> weak = app->weak();
    const Application* const expected = app.get();
    std::vector<std::string> seen;
    auto note = [&seen, weak](std::string when) {
        return [&seen, weak, when = std::move(when)] { seen.push_back(when + (weak.lock() ? ": alive" : ": gone")); };
    };

    // From another thread, while the application runs.
    std::thread([&] { Application::post_to_main_loop(note("running")); }).join();
    Application::post_to_main_loop([this] { app->quit(0); });
    ASSERT_TRUE(run_for(10));
    EXPECT_EQ(weak.lock().get(), expected);

    // Left over when the application is destroyed: its destructor drains the loop.
    Application::post_to_main_loop(note("drained"));
    app.reset();
    EXPECT_TRUE(weak.expired());

    // Posted after it is gone, by a thread that outlived it: dropped, never run.
    std::thread([&] { Application::post_to_main_loop(note("late")); }).join();
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(seen, (std::vector<std::string>{"running: alive", "drained: gone"}));
}

TEST_F(WebViewTest, EncodedJsonTextReachesNativeCallersAndListeners) {
    app->add_command("encoded", CommandThread::Worker,
                     [](Invocation inv) { inv.resolve_json(R"({"b":[1,2.5],"a":null})"); });
    std::vector<std::string> heard;
    app->listen_text("test://text", [&](const std::string&, std::string_view text) { heard.emplace_back(text); });
    app->listen("test://text", [&](const std::string&, const Json& value) { heard.push_back("value " + value.dump()); });
    app->listen_text("test://value", [&](const std::string&, std::string_view text) {
        heard.emplace_back(text);
        app->quit(0);
    });
    Json answer;
    app->invoke("test", "encoded", Json::object(), [&](bool ok, Json value) {
        EXPECT_TRUE(ok);
        answer = std::move(value);
        app->emit_json("test://text", R"({"z":1,"a":"\u00e4"})");
        app->emit("test://value", Json{{"n", 7}});
    });
    ASSERT_TRUE(run_for(20));
    EXPECT_EQ(answer, Json::parse(R"({"a":null,"b":[1,2.5]})"));
    EXPECT_EQ(heard, (std::vector<std::string>{R"({"z":1,"a":"\u00e4"})", R"(value {"a":"ä","z":1})", R"({"n":7})"}));
}

// A window given a background is painted in it from its first frame on, the window itself as well
// as its web view: a window shown for the first time paints its own background before the page
// has drawn, and in the toolkit theme's light grey a dark window flashed white.
TEST_F(WebViewTest, AWindowIsPaintedInItsBackgroundBeforeItsPageDraws) {
    const std::pair<const char*, const char*> cases[] = {
        {"dark", "#161513"},
        {"light", "#F4F3EF"},
    };
    for (const auto& [label, hex] : cases) {
        WindowOptions options;
        options.label = label;
        options.width = 200;
        options.height = 120;
        options.background = Rgba::parse(hex);
        auto created = app->create_window(options);
        ASSERT_TRUE(created.has_value()) << label;
        GtkWidget* window = (*created)->gtk_window();
        GtkStyleContext* style = gtk_widget_get_style_context(window);
        GdkRGBA* painted = nullptr;
        gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &painted, nullptr);
        ASSERT_NE(painted, nullptr) << label;
        EXPECT_EQ(std::lround(painted->red * 255), std::lround(options.background->red * 255)) << label;
        EXPECT_EQ(std::lround(painted->green * 255), std::lround(options.background->green * 255)) << label;
        EXPECT_EQ(std::lround(painted->blue * 255), std::lround(options.background->blue * 255)) << label;
        EXPECT_DOUBLE_EQ(painted->alpha, 1.0) << label;
        gdk_rgba_free(painted);
        GdkRGBA view{};
        webkit_web_view_get_background_color((*created)->web_view(), &view);
        EXPECT_EQ(std::lround(view.red * 255), std::lround(options.background->red * 255)) << label;
        (*created)->close();
    }
}

TEST_F(WebViewTest, WindowsReportEventsAndCanKeepThemselvesOpen) {
    std::vector<WindowEvent::Kind> seen;
    bool keep_open = true;
    app->on_window_event([&](rure::webview::Window& w, WindowEvent& e) {
        if (w.label() != "test") return;
        seen.push_back(e.kind);
        if (e.kind == WindowEvent::Kind::CloseRequested) e.prevent_close = keep_open;
        if (e.kind == WindowEvent::Kind::PageLoaded) app->quit(0);
    });
    WindowOptions options;
    options.label = "test";
    options.width = 320;
    options.height = 200;
    options.x = 10;
    options.y = 20;
    options.decorations = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.transparent = true;
    options.background = Rgba::parse("#161513");
    auto created = app->create_window(options);
    ASSERT_TRUE(created.has_value());
    rure::webview::Window* w = *created;
    EXPECT_FALSE(app->create_window(options).has_value()) << "labels are unique";
    EXPECT_EQ(app->window("test"), w);
    // The window system tells the windows apart by their label (every one is titled alike).
    ASSERT_NE(w->gtk_window(), nullptr);
    EXPECT_STREQ(gtk_window_get_role(GTK_WINDOW(w->gtk_window())), "test");
    EXPECT_EQ(w->transparent(), app->compositing());
    ASSERT_TRUE(run_for(30));
    EXPECT_NE(std::find(seen.begin(), seen.end(), WindowEvent::Kind::PageLoaded), seen.end());
    EXPECT_EQ(w->current_url(), "rure-ui://localhost/index.html");
    EXPECT_TRUE(w->is_visible());

    w->set_size(360, 240);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    w->hide();
    EXPECT_FALSE(w->is_visible());
    w->show();
    EXPECT_TRUE(w->is_visible());

    w->close();  // kept open by the handler
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    EXPECT_NE(std::find(seen.begin(), seen.end(), WindowEvent::Kind::CloseRequested), seen.end());
    EXPECT_EQ(app->window("test"), w);

    keep_open = false;
    w->close();
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    EXPECT_NE(std::find(seen.begin(), seen.end(), WindowEvent::Kind::Destroyed), seen.end());
    EXPECT_EQ(app->window("test"), nullptr);
    // The label is free again.
    EXPECT_TRUE(app->create_window(options).has_value());

    // Desktop facts, and the exit hooks after the loop.
    ASSERT_FALSE(app->monitors().empty());
    const auto primary = app->primary_monitor();
    ASSERT_TRUE(primary.has_value());
    EXPECT_GT(primary->width, 0);
    EXPECT_TRUE(app->monitor_at(primary->x + 1, primary->y + 1).has_value());
    int exit_seen = -1;
    app->on_exit([&](int code) { exit_seen = code; });
    app->quit(5);
    EXPECT_EQ(app->run(), 5);
    EXPECT_EQ(exit_seen, 5);
}

namespace {

// The web processes this process started that still run.
std::vector<std::string> window_web_process_ids() {
    std::vector<std::string> ids;
    const std::string parent = std::to_string(::getpid());
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (proc == nullptr) return ids;
    while (const char* name = g_dir_read_name(proc)) {
        gchar* stat = nullptr;
        gchar* comm = nullptr;
        const std::string dir = std::string("/proc/") + name;
        if (g_file_get_contents((dir + "/stat").c_str(), &stat, nullptr, nullptr) &&
            g_file_get_contents((dir + "/comm").c_str(), &comm, nullptr, nullptr)) {
            const std::string text = stat;
            const auto close = text.rfind(')');
            // "pid (comm) state ppid ...": a process that ended but is not yet reaped (Z) is gone.
            const std::string rest = close == std::string::npos ? "" : text.substr(close + 2);
            const bool running = !rest.empty() && rest[0] != 'Z';
            if (running && rest.substr(2, rest.find(' ', 2) - 2) == parent && g_str_has_prefix(comm, "WebKitWebProces")) {
                ids.emplace_back(name);
            }
        }
        g_free(stat);
        g_free(comm);
    }
    g_dir_close(proc);
    return ids;
}

int window_web_processes() { return static_cast<int>(window_web_process_ids().size()); }

// Waits until the web processes of earlier applications in this program have ended.
bool earlier_web_processes_ended() {
    const gint64 until = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (window_web_processes() > 0 && g_get_monotonic_time() < until) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(20000);
    }
    return window_web_processes() == 0;
}

// An application that names the folder of the program's web process extension.
class WebProcessExtensionTest : public WebViewTest {
protected:
    void configure(AppConfig& config) override { config.web_process_extensions = RURE_WEB_PROCESS_EXTENSIONS; }
};

}  // namespace

// A title naming a description the store holds with bytes that are no UTF-8 reaches the window
// system with each such byte as U+FFFD: on X11 the window kept its name, where it was given one
// that is no UTF-8 and none for WM_NAME, and a taskbar showed it without a name.
TEST_F(WebViewTest, ATitleWithBytesThatAreNoUtf8ReachesTheWindowSystemWithReplacementCharacters) {
    WindowOptions options;
    options.label = "titled";
    options.url = "rure-ui://localhost/index.html";
    auto created = app->create_window(options);
    ASSERT_TRUE(created.has_value());
    GtkWidget* window = (*created)->gtk_window();
    gtk_widget_realize(window);
    (*created)->set_title("Rure \u2022 Caf\xE9 \u2022 0:10");
    const std::string expected = "Rure \u2022 Caf\uFFFD \u2022 0:10";
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), expected.c_str());

    GdkWindow* surface = gtk_widget_get_window(window);
    ASSERT_NE(surface, nullptr);
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    if (!gdk_property_get(surface, gdk_atom_intern_static_string("_NET_WM_NAME"),
                          gdk_atom_intern_static_string("UTF8_STRING"), 0, 1024, FALSE, &type, &format, &length, &data))
        GTEST_SKIP() << "the window system keeps no title property";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)), expected);
    g_free(data);
}

TEST_F(WebViewTest, WindowsOfOneProcessGroupShareAWebProcessAndEachReloadsWhenItEnds) {
    ASSERT_TRUE(earlier_web_processes_ended());

    std::map<std::string, int> loads;
    app->on_window_event([&](rure::webview::Window& w, WindowEvent& e) {
        if (e.kind != WindowEvent::Kind::PageLoaded) return;
        ++loads[w.label()];
        if (loads.size() == 3 && loads["a"] == loads["b"]) app->quit(0);
    });
    WindowOptions options;
    options.url = "assets/icon.svg";  // a document without scripts: no messages from the pages
    options.width = 200;
    options.height = 120;
    {
        const rerud::support::testing::GlibCriticals criticals;
        for (const auto& [label, group] : {std::pair{"a", "surface"}, {"b", "surface"}, {"c", ""}}) {
            options.label = label;
            options.process_group = group;
            ASSERT_TRUE(app->create_window(options).has_value()) << label;
        }
        EXPECT_EQ(criticals.messages(), std::vector<std::string>{}) << "joining a group is no misuse of the engine";
    }
    for (const char* label : {"b", "c"}) {
        EXPECT_EQ(webkit_web_view_get_context(app->window(label)->web_view()),
                  webkit_web_view_get_context(app->window("a")->web_view()))
            << label;
    }
    ASSERT_TRUE(run_for(60));
    EXPECT_EQ(window_web_processes(), 2) << "a and b share one process, c has its own";

    // The shared process ends: both of its windows load their pages again.
    webkit_web_view_terminate_web_process(app->window("a")->web_view());
    ASSERT_TRUE(run_for(60));
    EXPECT_EQ(loads["a"], 2);
    EXPECT_EQ(loads["b"], 2);
    EXPECT_EQ(loads["c"], 1);
}

// A page whose web process ends again right after its reload is not reloaded in a loop, yet not
// left blank either: it loads again once ten seconds have passed since the last reload. A window
// destroyed while its page waits for that is not touched afterwards.
TEST_F(WebViewTest, APageWhoseWebProcessEndsAgainRightAfterItsReloadLoadsOnceMoreLater) {
    ASSERT_TRUE(earlier_web_processes_ended());

    std::map<std::string, int> loads;
    std::string awaited;
    int awaited_loads = 0;
    app->on_window_event([&](rure::webview::Window& w, WindowEvent& e) {
        if (e.kind != WindowEvent::Kind::PageLoaded) return;
        if (++loads[w.label()] == awaited_loads && w.label() == awaited) app->quit(0);
    });
    const auto await_load = [&](const std::string& label, int count) {
        awaited = label;
        awaited_loads = count;
        return loads[label] >= count || run_for(60);
    };
    WindowOptions options;
    options.url = "assets/icon.svg";
    options.width = 200;
    options.height = 120;
    for (const char* label : {"gone", "kept"}) {
        options.label = label;
        ASSERT_TRUE(app->create_window(options).has_value()) << label;
        ASSERT_TRUE(await_load(label, 1)) << label;
    }

    // Each window's own web process ends twice in a row; the first end reloads at once.
    for (const char* label : {"gone", "kept"}) {
        webkit_web_view_terminate_web_process(app->window(label)->web_view());
        ASSERT_TRUE(await_load(label, 2)) << label;
        webkit_web_view_terminate_web_process(app->window(label)->web_view());
    }
    app->window("gone")->destroy();

    ASSERT_TRUE(await_load("kept", 3)) << "the page stayed blank after its second end";
    EXPECT_EQ(app->window("gone"), nullptr);
}

// A window's web process killed (it crashed, or the system ended it) loads the window's page
// again in a new one, whether the window is shown or hidden, and also when it dies before the
// window's first page was there: the window is never left blank.
TEST_F(WebViewTest, AWindowWhoseWebProcessIsKilledLoadsItsPageAgain) {
    ASSERT_TRUE(earlier_web_processes_ended());
    static constexpr auto kill_web_processes = [] {
        for (const std::string& id : window_web_process_ids()) ::kill(std::stoi(id), SIGKILL);
    };
    std::string label;
    int loads = 0;
    app->on_window_event([&](rure::webview::Window& w, WindowEvent& e) {
        if (w.label() == label && e.kind == WindowEvent::Kind::PageLoaded && ++loads > 0) app->quit(0);
    });
    struct Case {
        const char* label;
        bool visible;
        bool before_first_page;
    };
    const Case cases[] = {
        {"shown", true, false},
        {"hidden", false, false},
        {"shown-loading", true, true},
        {"hidden-loading", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        label = c.label;
        loads = 0;
        WindowOptions options;
        options.label = c.label;
        options.url = "assets/icon.svg";
        options.width = 200;
        options.height = 120;
        options.visible = c.visible;
        auto created = app->create_window(options);
        ASSERT_TRUE(created.has_value());
        if (c.before_first_page) {
            // Killed as the first page starts to load, before any document of it committed.
            static int once = 0;
            g_signal_connect((*created)->web_view(), "load-changed",
                             G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent e, gpointer data) {
                                 if (e != WEBKIT_LOAD_STARTED) return;
                                 g_signal_handlers_disconnect_by_data(view, data);
                                 kill_web_processes();
                             }),
                             &once);
        } else {
            ASSERT_TRUE(run_for(60));
            loads = 0;
            kill_web_processes();
        }
        EXPECT_TRUE(run_for(30)) << "the window stayed blank";
        EXPECT_EQ(app->window(c.label)->current_url(), "rure-ui://localhost/assets/icon.svg");
        app->window(c.label)->destroy();
        ASSERT_TRUE(earlier_web_processes_ended());
    }
}

// Once the program has begun to quit, a web process that ends goes with it (the end of the
// session signals the whole process group): its window is not loaded again, which would start
// a new web process the moment the program leaves.
TEST_F(WebViewTest, AWebProcessThatEndsOnceTheQuitHasBegunIsNotStartedAgain) {
    ASSERT_TRUE(earlier_web_processes_ended());

    int loads = 0;
    app->on_window_event([&](rure::webview::Window&, WindowEvent& e) {
        if (e.kind == WindowEvent::Kind::PageLoaded && ++loads == 1) app->quit(0);
    });
    WindowOptions options;
    options.label = "panel";
    options.url = "assets/icon.svg";
    options.width = 200;
    options.height = 120;
    ASSERT_TRUE(app->create_window(options).has_value());
    ASSERT_TRUE(run_for(60));
    WebKitWebView* view = app->window("panel")->web_view();
    g_signal_connect_after(view, "web-process-terminated",
                           G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                               static_cast<Application*>(data)->quit(0);
                           }),
                           app.get());

    const rerud::base::log::Capture log;
    app->begin_quit();
    webkit_web_view_terminate_web_process(view);
    ASSERT_TRUE(run_for(60));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("reloading"), std::string::npos) << line;
    EXPECT_TRUE(earlier_web_processes_ended()) << "a new web process was started while quitting";
    EXPECT_EQ(loads, 1);
}

namespace {

// The entries a context menu of the engine would offer, and those of them `window` keeps.
std::vector<WebKitContextMenuAction> context_menu_kept(rure::webview::Window& window,
                                                       const std::vector<WebKitContextMenuAction>& offered,
                                                       bool* shown) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (const auto action : offered) {
        webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                             ? webkit_context_menu_item_new_separator()
                                             : webkit_context_menu_item_new_from_stock_action(action));
    }
    *shown = detail::on_context_menu(window.web_view(), menu, nullptr, nullptr, &window) == FALSE;
    std::vector<WebKitContextMenuAction> kept;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
        kept.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(l->data)));
    }
    g_object_unref(menu);
    return kept;
}

class DeveloperToolsTest : public WebViewTest {
protected:
    void configure(AppConfig& config) override { config.developer_tools = true; }
};

}  // namespace

// A right click offers what a text field does and nothing that leaves the program's page: no
// reload, no back or forward, no link, image or frame opened in a window of its own or saved
// to disk, no inspector. A menu left with nothing is not shown at all.
TEST_F(WebViewTest, AContextMenuKeepsOnlyTheEditingEntries) {
    rure::webview::Window* w = open_test_page("index.html?mode=paint");
    ASSERT_NE(w, nullptr);
    const std::vector<WebKitContextMenuAction> editing = {
        WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    };
    const std::vector<WebKitContextMenuAction> leaving = {
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,  // a separator
    };
    // The two kinds interleaved, as the engine mixes them.
    std::vector<WebKitContextMenuAction> offered;
    for (std::size_t i = 0; i < std::max(editing.size(), leaving.size()); ++i) {
        if (i < leaving.size()) offered.push_back(leaving[i]);
        if (i < editing.size()) offered.push_back(editing[i]);
    }
    bool shown = false;
    EXPECT_EQ(context_menu_kept(*w, offered, &shown), editing);
    EXPECT_TRUE(shown);

    EXPECT_TRUE(context_menu_kept(*w, leaving, &shown).empty());
    EXPECT_FALSE(shown) << "an empty menu was shown";
}

TEST_F(DeveloperToolsTest, TheInspectorEntryStaysWhereDeveloperToolsAreOn) {
    rure::webview::Window* w = open_test_page("index.html?mode=paint");
    ASSERT_NE(w, nullptr);
    bool shown = false;
    const std::vector<WebKitContextMenuAction> kept =
        context_menu_kept(*w, {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}, &shown);
    EXPECT_EQ(kept, std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
    EXPECT_TRUE(shown);
}

namespace {

// The locale variables a desktop hands the program, and the languages its pages then see.
struct LanguageCase {
    const char* name;
    rerud::support::testing::ScopedEnv::Value language, lc_messages, lang;
    std::string navigator_language;
    std::string intl_locale;
};

// An application made with the case's locale variables in its environment; they are put back
// once the application has gone.
class PageLanguageTest : public WebViewTest, public ::testing::WithParamInterface<LanguageCase> {
protected:
    void SetUp() override {
        const LanguageCase& c = GetParam();
        env_.emplace();
        env_->set("LANGUAGE", c.language);
        env_->set("LC_ALL", std::nullopt);
        env_->set("LC_MESSAGES", c.lc_messages);
        env_->set("LANG", c.lang);
        // Without a list of the program's own the pages get the engine's, which an earlier
        // application of this process has replaced with its own for good.
        if (!environment_names_languages() && languages_set_in_process_) {
            GTEST_SKIP() << "an earlier application of this process set the pages' languages; this case runs in a "
                            "process of its own";
        }
        WebViewTest::SetUp();
    }
    void TearDown() override {
        app.reset();
        env_.reset();
    }

private:
    std::optional<rerud::support::testing::ScopedEnv> env_;
};

}  // namespace

// Pages speak the language the program's own texts take from the environment: LANGUAGE first,
// then LC_ALL, LC_MESSAGES and LANG, where the engine by itself passed over LANGUAGE and
// LC_MESSAGES and a desktop that sets LANGUAGE apart had German in the tray and English in every
// window.
TEST_P(PageLanguageTest, APageSeesTheLanguagesTheEnvironmentNames) {
    const LanguageCase& c = GetParam();
    app->add_command("painted", CommandThread::Main, [&](Invocation inv) {
        inv.resolve();
        app->window("test")->evaluate(
            "window.__RURE_IPC__.invoke('report', {results: {language: navigator.language,"
            " languages: [...navigator.languages], intl: new Intl.NumberFormat().resolvedOptions().locale}});");
    });
    Json results;
    quit_on_report(results);
    ASSERT_NE(open_test_page("index.html?mode=paint"), nullptr);
    ASSERT_TRUE(run_for(30)) << "the page did not report";

    EXPECT_EQ(results["language"], c.navigator_language);
    EXPECT_EQ(results["languages"], Json::array({c.navigator_language})) << "the list the UI reads first";
    EXPECT_EQ(results["intl"], c.intl_locale);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, PageLanguageTest,
    ::testing::Values(LanguageCase{"LanguageApartFromACLocale", "de", std::nullopt, "C.UTF-8", "de", "de"},
                      LanguageCase{"LangAlone", std::nullopt, std::nullopt, "en_US.UTF-8", "en-US", "en-US"},
                      LanguageCase{"LanguageListBeforeLang", "de:en", std::nullopt, "en_US.UTF-8", "de", "de"},
                      // The untranslated texts come first: the tray speaks English, and so do pages.
                      LanguageCase{"LanguageListLedByC", "C:de", std::nullopt, "en_US.UTF-8", "en-US", "en-US"},
                      LanguageCase{"MessagesBeforeLang", std::nullopt, "de_DE.UTF-8", "en_US.UTF-8", "de-DE", "de-DE"}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

TEST(AssetAddress, OnlyTheAssetSchemeOnItsOwnHostIsLocal) {
    struct Case { const char* uri; bool local; };
    const Case cases[] = {
        {"rure-ui://localhost/", true},
        {"rure-ui://localhost", true},
        {"rure-ui://localhost/index.html?mode=x#top", true},
        {"rure-ui://localhost?page=heute", true},
        {"rure-ui://localhost#x", true},
        {"RURE-UI://localhost/", true},
        {"rure-ui://localhost/100%", true},
        {"rure-ui://localhost/index.html?share=100%#50%", true},
        {"rure-ui://localhost/%zz/../x", true},
        {"", false},
        {"rure-ui:", false},
        {"rure-ui:localhost/", false},
        {"rure-ui:/localhost/", false},
        {"rure-ui://", false},
        {"rure-ui://LOCALHOST/", false},
        {"rure-ui://localhost.example/", false},
        {"rure-ui://localhostx/", false},
        {"rure-ui://localhost:1420/", false},
        {"rure-ui://localhost:/", false},
        {"rure-ui://user@localhost/", false},
        {"rure-ui://@localhost/", false},
        {"rure-ui://localhost@example.com/", false},
        {"rure-ui://localhost\\example.com/", false},
        {"rure-ui://local%68ost/", false},
        {"rure-uix://localhost/", false},
        {"http://localhost/", false},
        {"https://localhost/index.html", false},
        {"file:///index.html", false},
        {"blob:rure-ui://localhost/1", false},
        {"data:text/html,rure-ui://localhost/", false},
        {"javascript:location='rure-ui://localhost/'", false},
        {"about:blank", false},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::is_local_uri(c.uri), c.local) << c.uri;
    EXPECT_FALSE(detail::is_local_uri(nullptr));
}

TEST(PageLanguages, LocaleNamesBecomeLanguageTagsOnceUpToCOrPosix) {
    struct Case {
        std::vector<const char*> names;
        std::vector<std::string> tags;
    };
    const Case cases[] = {
        {{"de", "C"}, {"de"}},
        {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de-DE", "de"}},
        {{"pt_BR@x", "pt@x", "pt_BR", "pt", "C"}, {"pt-BR", "pt"}},
        {{"de", "en", "C"}, {"de", "en"}},
        {{"", "de", "C"}, {"de"}},
        {{"sr_RS.UTF-8@latin", "sr"}, {"sr-RS", "sr"}},
        {{"C.UTF-8", "POSIX", "C"}, {}},
        {{"C", "de", "C"}, {}},
        {{"en", "POSIX", "de"}, {"en"}},
        {{"C"}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<const char*> names = c.names;
        names.push_back(nullptr);
        EXPECT_EQ(detail::page_languages(names.data()), c.tags) << (c.names.empty() ? "(none)" : c.names.front());
    }
    EXPECT_TRUE(detail::page_languages(nullptr).empty());
}

TEST(RgbaParse, AcceptsHexColoursOnly) {
    const auto c = Rgba::parse("#161513");
    ASSERT_TRUE(c.has_value());
    EXPECT_NEAR(c->red, 0x16 / 255.0, 1e-9);
    EXPECT_NEAR(c->alpha, 1.0, 1e-9);
    EXPECT_NEAR(Rgba::parse("#00000080")->alpha, 0x80 / 255.0, 1e-9);
    for (const char* bad : {"", "161513", "#1615", "#16151G", "#1615133"}) EXPECT_FALSE(Rgba::parse(bad)) << bad;
    EXPECT_EQ(asset_url("index.html?page=heute"), "rure-ui://localhost/index.html?page=heute");
    EXPECT_EQ(asset_url("/index.html"), "rure-ui://localhost/index.html");
}

// The engine's settings inside its processes (the allocator's pace) come from the extension: a
// folder named in the settings must reach every web process, also one started for a second
// process group.
TEST_F(WebProcessExtensionTest, EveryWebProcessLoadsTheExtensionOfTheNamedFolder) {
    ASSERT_TRUE(earlier_web_processes_ended());
    int loaded = 0;
    app->on_window_event([&](rure::webview::Window&, WindowEvent& e) {
        if (e.kind == WindowEvent::Kind::PageLoaded && ++loaded == 2) app->quit(0);
    });
    WindowOptions options;
    options.url = "assets/icon.svg";
    options.width = 200;
    options.height = 120;
    for (const auto& [label, group] : {std::pair{"a", "surface"}, {"b", ""}}) {
        options.label = label;
        options.process_group = group;
        ASSERT_TRUE(app->create_window(options).has_value()) << label;
    }
    ASSERT_TRUE(run_for(60));
    const auto ids = window_web_process_ids();
    ASSERT_EQ(ids.size(), 2u);
    for (const auto& id : ids) {
        gchar* maps = nullptr;
        ASSERT_TRUE(g_file_get_contents(("/proc/" + id + "/maps").c_str(), &maps, nullptr, nullptr)) << id;
        const std::string text = maps;
        g_free(maps);
        EXPECT_NE(text.find("/librure-web-process.so"), std::string::npos) << "web process " << id;
    }
}

// A call still running when its window closes is answered into nothing, from any thread, and
// the page a new window of the same label loads gets the answers of its own calls.
TEST_F(WebViewTest, ACallAnsweredAfterItsWindowClosedIsLetGoAndTheNextPageOfTheLabelIsServed) {
    std::optional<Invocation> held;
    int pages = 0;
    std::vector<Json> reports;
    app->add_command("painted", CommandThread::Main, [&](Invocation inv) {
        if (++pages == 1) {
            // The first page's call is held while its window goes; a new one takes the label.
            held.emplace(std::move(inv));
            app->post([&] {
                app->window("test")->destroy();
                std::thread([&] { held->resolve(Json("for the closed page")); }).join();
                held.reset();
                app->post([&] { ASSERT_NE(open_test_page("index.html?mode=paint"), nullptr); });
            });
            return;
        }
        inv.resolve(Json("for the new page"));
        app->window("test")->evaluate(
            "window.__RURE_IPC__.invoke('seen', {}).then((v) => window.__RURE_IPC__.invoke('report', {results: v}));");
    });
    app->add_command("seen", CommandThread::Worker, [](Invocation inv) { inv.resolve(Json("seen by the new page")); });
    app->add_command("report", CommandThread::Main, [&](Invocation inv) {
        reports.push_back(inv.arg("results"));
        inv.resolve();
        app->quit(0);
    });
    ASSERT_NE(open_test_page("index.html?mode=paint"), nullptr);
    ASSERT_TRUE(run_for(30)) << "the new page did not report";

    EXPECT_EQ(pages, 2);
    EXPECT_EQ(reports, (std::vector<Json>{"seen by the new page"}));
}

