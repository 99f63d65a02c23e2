// The app's action worker: queued graph actions addressed to the app reach the action
// executor through it. Built once at start-up; the orchestrator sets its confirmation hook,
// starts it and stops it at quit.
#pragma once

#include <rure/rerud/namespaces.hpp>

#include <filesystem>
#include <memory>

#include <rerud/graph/action_worker.hpp>
#include <rure/rerud/worker/action_host.hpp>

namespace rure::rerud::sync {

// The suite's action worker for app "rure" and the host its handler runs actions on.
struct ActionWorkerHandle {
    std::shared_ptr<::rerud::graph::ActionWorker> worker;
    std::shared_ptr<const worker::ActionHost> host;
};

// Builds the worker of the container whose handler runs an action with
// worker::execute_action on the host and answers with the result text or the error's text.
// No thread is started and no file is touched.
std::shared_ptr<ActionWorkerHandle> subscribe_changes(const std::filesystem::path& container,
                                                      std::shared_ptr<const worker::ActionHost> host);

}  // namespace rure::rerud::sync
