#include "rure/app/commands/mcp_bodies.hpp"

#include <string>

#include <rerud/base/log.hpp>
#include <rerud/mcp/setup/registration.hpp>
#include <rure/app/services/integrations.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/core/calc/l10n.hpp>

namespace rure::app::commands::integrations {

namespace {

namespace services = ::rure::app::services::integrations;
namespace setup = ::rerud::mcp::setup;

// The failure texts' language and tables: the registered state's, else English from the
// program's own tables.
struct McpTexts {
    std::string language = "en";
    services::TextLookup lookup;

    std::string of(const services::McpSetupError& error) const {
        const services::TextLookup formatted = [this](std::string_view language, std::string_view key) {
            return core::calc::l10n::format(lookup(language, key), {});
        };
        return services::mcp_error_text(language, formatted, error);
    }
};

McpTexts mcp_texts(const StatePtr& state) {
    if (!state) {
        return McpTexts{"en", [](std::string_view language, std::string_view key) {
                            return surface::text::text(language, key);
                        }};
    }
    return McpTexts{state->ui_language(), [state](std::string_view language, std::string_view key) {
                        const auto& texts = state->text_source();
                        return texts ? texts(language, key) : std::string(key);
                    }};
}

const services::Guard& mcp_guard() {
    static const services::Guard guard = [](std::string_view operation) { return refuse_in_test_build(operation); };
    return guard;
}

}  // namespace

BodyResult<ipc::McpStatus> mcp_status(const StatePtr& state) {
    if (auto refused = refuse_in_test_build("mcp_status")) return body_error(std::move(*refused));
    auto context = services::mcp_setup(mcp_guard());
    if (!context) return body_error(mcp_texts(state).of(context.error()));
    return services::mcp_status(*context);
}

BodyResult<void> install_mcp(const StatePtr& state, ipc::McpClient client) {
    if (auto refused = refuse_in_test_build("install_mcp")) return body_error(std::move(*refused));
    auto context = services::mcp_setup(mcp_guard());
    if (!context) return body_error(mcp_texts(state).of(context.error()));
    const setup::McpClient target = services::setup_client(client);
    if (auto refused = mcp_guard()(services::kMcpSetupOperation)) {
        ::rerud::base::log::get(std::string(services::kCommandsLogTarget))
            ->warn("MCP install for {} failed: {}", setup::display_name(target), *refused);
        return body_error(std::move(*refused));
    }
    auto installed = setup::install_for_client(*context, target, services::kCommandsLogTarget);
    if (!installed) return body_error(mcp_texts(state).of(installed.error()));
    return {};
}

BodyResult<void> uninstall_mcp(const StatePtr& state, ipc::McpClient client) {
    if (auto refused = refuse_in_test_build("uninstall_mcp")) return body_error(std::move(*refused));
    auto context = services::mcp_setup(mcp_guard());
    if (!context) return body_error(mcp_texts(state).of(context.error()));
    if (auto refused = mcp_guard()(services::kMcpSetupOperation)) return body_error(std::move(*refused));
    auto removed = setup::uninstall_for_client(*context, services::setup_client(client), services::kCommandsLogTarget);
    if (!removed) return body_error(mcp_texts(state).of(removed.error()));
    return {};
}

}  // namespace rure::app::commands::integrations
