// The container the MCP benches read: four projections of 100,000 nodes each (meetings, tasks
// and decisions; time entries; invoices and expenses; calls and contacts) in a temporary folder,
// made once per bench program on first use and removed when it exits.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <rerud/graph/container.hpp>
#include <rerud/graph/projection_store.hpp>

namespace rerud::mcp::bench {

inline constexpr int kNodesPerProjection = 100'000;
inline constexpr rerud::graph::SuiteApp kContainerApps[] = {rerud::graph::SuiteApp::riri, rerud::graph::SuiteApp::rure,
                                                           rerud::graph::SuiteApp::zuruz, rerud::graph::SuiteApp::zar};

struct SearchContainer {
    std::filesystem::path dir;

    SearchContainer() {
        const std::vector<std::string> words = {"budget",  "planning", "review",  "offer",   "invoice", "website",
                                                "design",  "meeting",  "client",  "project", "sprint",  "report",
                                                "travel",  "hotel",    "support", "contract", "release", "backend",
                                                "roadmap", "hiring",   "audit"};
        char tmpl[] = "/tmp/rerud-mcp-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::mt19937 rng(7);
        std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
        const std::vector<std::vector<std::string>> types = {
            {"meeting", "task", "decision"}, {"timeentry"}, {"invoice", "expense"}, {"call", "contact"}};
        for (std::size_t a = 0; a < 4; ++a) {
            auto store = rerud::graph::ProjectionStore::open(dir, kContainerApps[a]);
            if (!store) std::abort();
            auto lock = store->lock_conn();
            if (!lock) std::abort();
            auto& c = lock->get();
            (void)c.execute_batch("BEGIN");
            auto insert = c.prepare(
                "INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, searchText, updatedAt) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?6)");
            if (!insert) std::abort();
            const std::string app(rerud::graph::suite_app_name(kContainerApps[a]));
            for (int i = 0; i < kNodesPerProjection; ++i) {
                const std::string& type = types[a][static_cast<std::size_t>(i) % types[a].size()];
                const std::string title = words[pick(rng)] + " " + words[pick(rng)] + " " + std::to_string(i % 997);
                char ts[32];
                std::snprintf(ts, sizeof ts, "2025-%02d-%02d 10:%02d:00.000", 1 + i % 12, 1 + i % 28, i % 60);
                const std::string props = R"({"n":)" + std::to_string(i) + R"(,"text":")" + words[pick(rng)] + "\"}";
                if (!insert->bind_all("rerud:" + app + "/" + type + "/" + std::to_string(i), type, app, title,
                                      std::string("sub ") + words[pick(rng)], std::string(ts), props,
                                      title + " " + words[pick(rng)]) ||
                    !insert->run()) {
                    std::abort();
                }
                insert->reset();
            }
            (void)c.execute_batch("COMMIT");
        }
    }
    ~SearchContainer() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

inline SearchContainer& search_container() {
    static SearchContainer container;
    return container;
}

}  // namespace rerud::mcp::bench
