#include "rerud/mcp/program.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <rerud/base/log.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/mcp/agent_hook_emit.hpp>
#include <rerud/mcp/agent_hook_payload.hpp>
#include <rerud/mcp/remote_command.hpp>
#include <rerud/mcp/server/server.hpp>
#include <rerud/mcp/statusline.hpp>

namespace rerud::mcp::program {
namespace {

bool is_level_name(std::string_view level) {
    return level == "trace" || level == "debug" || level == "info" || level == "warn" || level == "error" ||
           level == "off";
}

// spdlog's own names for two of the levels.
spdlog::level::level_enum level_of(std::string_view name) {
    if (name == "warn") return spdlog::level::warn;
    if (name == "error") return spdlog::level::err;
    return spdlog::level::from_str(std::string(name));
}

// Writes an event when the most specific directive for its target lets it through.
class FilteringSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FilteringSink(LogFilter filter) : filter_(std::move(filter)), out_(std::make_shared<spdlog::sinks::stderr_sink_mt>()) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        std::string_view level = filter_.default_level;
        std::size_t best = 0;
        for (const auto& [prefix, directive_level] : filter_.targets) {
            const bool matches = target == prefix || (target.starts_with(prefix) && target.substr(prefix.size()).starts_with("::"));
            if (matches && prefix.size() >= best) {
                best = prefix.size();
                level = directive_level;
            }
        }
        if (msg.level < level_of(level)) return;
        out_->log(msg);
    }
    void flush_() override { out_->flush(); }

private:
    LogFilter filter_;
    std::shared_ptr<spdlog::sinks::stderr_sink_mt> out_;
};

// The most verbose level any directive names: the loggers let that much through to the sink.
std::string most_verbose_level(const LogFilter& filter) {
    std::string level = filter.default_level;
    for (const auto& [target, directive_level] : filter.targets) {
        if (level_of(directive_level) < level_of(level)) level = directive_level;
    }
    return level;
}

int run_server() {
    auto container = rerud::graph::RerudContainer::locate();
    if (!container) {
        std::fprintf(stderr, "rerud-mcp: %s\n", container.error().to_string().c_str());
        return 1;
    }
    // A client that closes our output is an end like any other, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    auto served = server::serve_stdio(*container);
    if (served || served.error().is_broken_pipe()) return 0;
    std::fprintf(stderr, "rerud-mcp: %s\n", served.error().description.c_str());
    return 1;
}

}  // namespace

std::optional<LogFilter> parse_log_filter(std::string_view text) {
    LogFilter filter;
    bool any = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const std::string_view directive =
            rerud::graph::text::trim_unicode(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        if (directive.empty()) continue;
        const auto eq = directive.find('=');
        if (eq == std::string_view::npos) {
            if (!is_level_name(directive)) return std::nullopt;
            filter.default_level = std::string(directive);
        } else {
            const std::string_view target = directive.substr(0, eq);
            const std::string_view level = directive.substr(eq + 1);
            if (target.empty() || !is_level_name(level)) return std::nullopt;
            filter.targets.emplace_back(std::string(target), std::string(level));
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return filter;
}

void install_logging() {
    LogFilter filter;
    if (const char* value = std::getenv("RERUD_MCP_LOG"); value != nullptr && rerud::graph::text::is_valid_utf8(value)) {
        if (auto parsed = parse_log_filter(value)) filter = std::move(*parsed);
    }
    const std::string level = most_verbose_level(filter);
    rerud::base::log::set_sinks({std::make_shared<FilteringSink>(std::move(filter))});
    rerud::base::log::set_level(level == "warn" ? "warning" : level);
}

int run(int argc, char** argv) {
    // The status line runs on every refresh of the client's screen: it sets up nothing it does not read.
    if (argc >= 2 && std::string_view(argv[1]) == "statusline") {
        statusline::run(std::vector<std::string>(argv + 2, argv + argc));
        return 0;
    }
    install_logging();
    if (argc < 2) return run_server();
    const std::string_view first = argv[1];
    if (first == "-V" || first == "--version") {
        std::printf("rerud-mcp %.*s\n", static_cast<int>(server::kProgramVersion.size()), server::kProgramVersion.data());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (first == "remote") return remote_command(std::vector<std::string>(argv + 2, argv + argc));
    if (first == "agent-hook-emit") return agent_hook_emit_command(std::vector<std::string>(argv + 2, argv + argc));
    if (first == "agent-hook-payload") return agent_hook_payload_command(std::vector<std::string>(argv + 2, argv + argc));
    return run_server();
}

}  // namespace rerud::mcp::program
