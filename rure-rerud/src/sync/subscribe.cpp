#include <rure/rerud/sync/subscribe.hpp>

#include <rure/rerud/worker/execute.hpp>

namespace rure::rerud::sync {

std::shared_ptr<ActionWorkerHandle> subscribe_changes(const std::filesystem::path& container,
                                                      std::shared_ptr<const worker::ActionHost> host) {
    auto handle = std::make_shared<ActionWorkerHandle>();
    handle->host = host;
    handle->worker = ::rerud::graph::ActionWorker::create(
        container, ::rerud::graph::SuiteApp::rure,
        [host](std::string_view action_id, std::string_view params_json) -> ::rerud::graph::ActionOutcome {
            auto result = worker::execute_action(*host, action_id, params_json);
            if (!result) return ::rerud::base::unexpected(result.error().to_string());
            return std::move(result).value();
        });
    return handle;
}

}  // namespace rure::rerud::sync
