#include <rure/rerud/registration.hpp>

#include <mutex>
#include <optional>

#include <rerud/graph/app_registry.hpp>

namespace rure::rerud {

namespace graph = ::rerud::graph;

graph::VoidResult register_app(const std::filesystem::path& container, std::string_view version) {
    // The presence lock lives as long as the process.
    static std::mutex mutex;
    static std::optional<graph::AppPresence> presence;
    auto executable = graph::AppRegistry::launch_executable();
    if (!executable) return graph::fail(std::move(executable).error());
    std::lock_guard<std::mutex> guard(mutex);
    // A renewal lets go of the lock first: a second lock of this process would wait for the first.
    presence.reset();
    auto registered = graph::AppRegistry::register_app(container, graph::SuiteApp::rure, *executable, version);
    if (!registered) return graph::fail(std::move(registered).error());
    presence.emplace(std::move(registered).value());
    return {};
}

}  // namespace rure::rerud
