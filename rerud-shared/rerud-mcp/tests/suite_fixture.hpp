// A suite container with a real core database, registered actions and stub sibling apps.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <rerud/graph/action_registry.hpp>
#include <rerud/graph/app_registry.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/time.hpp>

#include "mcp_test_support.hpp"

namespace rerud::mcp::testing {

class SuiteFixture : public ::testing::Test {
protected:
    SuiteFixture() {
        auto store = rerud::graph::CoreStore::open(container);
        if (!store) std::abort();
        store_.emplace(std::move(*store));
    }

    void register_action(rerud::graph::SuiteApp app, std::string id, std::string schema, std::string dispatch,
                         std::string title = "Action") {
        rerud::graph::RegisteredAction a;
        a.app = app;
        a.actionId = std::move(id);
        a.title = std::move(title);
        a.paramSchemaJSON = std::move(schema);
        a.dispatchJSON = std::move(dispatch);
        a.updatedAt = rerud::graph::graph_now();
        ASSERT_TRUE(rerud::graph::core_store::register_actions(*store_, {a}));
    }

    // Runs SQL on core.sqlite with the sqlite3 program and returns its output.
    std::string sql(const std::string& statement) const {
        std::string out = run_output("sqlite3 -cmd '.timeout 5000' '" + (container / "core.sqlite").string() + "' \"" +
                                     statement + "\"");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // A stub app outside the container, registered for `app`: on "--background" it appends
    // its arguments to starts.log and its environment to env.log, waits `delay`, then runs
    // `sql` (may be empty) on the container's core database.
    fs::path stub_app(rerud::graph::SuiteApp app, const std::string& name, const std::string& sql_text,
                      const std::string& delay = "0") {
        const fs::path program = dir / "bin" / name;
        const std::string core = (container / "core.sqlite").string();
        write_file(program,
                   "#!/bin/sh\n"
                   "printf '%s|' \"$@\" >> '" + (dir / "starts.log").string() + "'\n"
                   "echo >> '" + (dir / "starts.log").string() + "'\n"
                   "env >> '" + (dir / "env.log").string() + "'\n"
                   "sleep " + delay + "\n" +
                   (sql_text.empty() ? "" : "sqlite3 -cmd '.timeout 5000' '" + core + "' \"" + sql_text + "\"\n"),
                   0755);
        register_program(app, program.string());
        return program;
    }

    void register_program(rerud::graph::SuiteApp app, const std::string& program) {
        write_file(rerud::graph::AppRegistry::registration_path(container, app),
                   rerud::graph::AppRegistry::render_registration(program, "1.0.0"), 0600);
    }

    std::string starts() const { return read_file(dir / "starts.log"); }
    std::string env_log() const { return read_file(dir / "env.log"); }

    TempDir dir;
    const fs::path container = dir / "container";
    // The container is not the default one, and no install location of a suite app exists.
    ScopedEnv home{{"HOME", (dir / "home").string()}};
    ScopedEnv data_home{{"XDG_DATA_HOME", (dir / "home" / "data").string()}};
    std::optional<rerud::graph::CoreStore> store_;
};

}  // namespace rerud::mcp::testing
