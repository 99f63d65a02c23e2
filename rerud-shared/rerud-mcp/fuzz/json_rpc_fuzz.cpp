// libFuzzer target: one line from an MCP client, routed as the server routes it, against a suite
// container in a temporary folder: its core database and every app's projection, with a few nodes
// and an edge for the tools to find. Every answer is one line of JSON (RERUD_MCP_FUZZ_SHOW set:
// each is printed).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rerud/mcp/server/server.hpp>

namespace {

namespace server = rerud::mcp::server;

class SilentClient final : public server::ClientChannel {
public:
    std::optional<server::json> request(std::string_view, server::json) override { return std::nullopt; }
};

const std::filesystem::path& container() {
    static const std::filesystem::path path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/rerud-mcp-fuzz-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) std::abort();
        static const std::filesystem::path made_in = folder;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made_in, ignored);
        });
        const std::filesystem::path made = made_in / "container";
        if (!rerud::graph::CoreStore::open(made)) std::abort();
        for (const auto app : rerud::graph::kAllSuiteApps) {
            if (!rerud::graph::ProjectionStore::open(made, app)) std::abort();
        }
        const std::string nodes =
            "INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, searchText, updatedAt) VALUES "
            "('rerud:riri/meeting/m1','meeting','riri','Kickoff Acme',NULL,'2025-03-04 05:06:07.089',"
            "'{\\\"tasks\\\":[]}','Kickoff Acme website','2025-01-01 00:00:00.000'),"
            "('rerud:riri/task/t1','task','riri','Send the offer','Ann',NULL,'{\\\"done\\\":false}','Send the offer',"
            "'2025-01-01 00:00:00.000');";
        const std::string rure =
            "INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, searchText, updatedAt) VALUES "
            "('rerud:rure/timeentry/e1','timeentry','rure','Acme website work',NULL,'2025-03-04 09:00:00.000',"
            "'{\\\"durationSeconds\\\":3600}','Acme website work','2025-01-01 00:00:00.000');";
        const std::string edges =
            "INSERT INTO edges (id, fromUrn, toUrn, type, createdBy, createdAt) VALUES ('e1','rerud:rure/timeentry/e1',"
            "'rerud:riri/meeting/m1','relatedTo','core','2025-01-01 00:00:00.000');";
        const auto run = [&](const char* database, const std::string& statements) {
            const std::string command = "sqlite3 -batch '" + (made / database).string() + "' \"" + statements + "\"";
            if (std::system(command.c_str()) != 0) std::abort();
        };
        run("riri.projection.sqlite", nodes);
        run("rure.projection.sqlite", rure);
        run("core.sqlite", edges);
        return made;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    server::ServerState state;
    state.container = container();
    SilentClient client;
    const auto response = server::handle_line(state, line, client);
    if (std::getenv("RERUD_MCP_FUZZ_SHOW") != nullptr) std::fprintf(stderr, "%s\n", response.value_or("-").c_str());
    if (response) {
        if (response->find('\n') != std::string::npos) __builtin_trap();
        const auto parsed = nlohmann::json::parse(*response, nullptr, false);
        if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) __builtin_trap();
    }
    return 0;
}
