#include "rure/core/state.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "detail/record_file.hpp"
#include "rure/core/lenient.hpp"
#include "rure/core/record_json.hpp"
#include "rure/core/text.hpp"

namespace rure::core::settings {

std::string_view to_text(OnboardingPhase value) noexcept { return record::name_of(value); }
std::string_view to_text(MiniCorner value) noexcept { return record::name_of(value); }
std::optional<OnboardingPhase> onboarding_phase_from_text(std::string_view text) noexcept {
    return record::from_name<OnboardingPhase>(text);
}
std::optional<MiniCorner> mini_corner_from_text(std::string_view text) noexcept {
    return record::from_name<MiniCorner>(text);
}

// ---- operations ----

std::optional<UtcDateTime> DeferredIdleRecovery::idle_start_for(std::string_view entry_id) const {
    for (const auto& id : entry_ids) {
        if (text::eq_ascii_ignore_case(id, entry_id)) return idle_start;
    }
    return std::nullopt;
}

void push_recent_project(std::vector<std::string>& ids, std::string_view project_id) {
    ids.erase(std::remove(ids.begin(), ids.end(), project_id), ids.end());
    ids.insert(ids.begin(), std::string(project_id));
    if (ids.size() > kRecentProjectLimit) ids.resize(kRecentProjectLimit);
}

PersistedRuntime parse_runtime(std::string_view text) {
    return lenient::decode(text, PersistedRuntime{}, record::to_json<PersistedRuntime>,
                           record::from_json<PersistedRuntime>);
}

PersistedRuntime load_runtime(const std::filesystem::path& path) { return read_runtime_file(path).runtime; }

LoadedRuntime read_runtime_file(const std::filesystem::path& path) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    auto read = detail::read_record_file<PersistedRuntime>(path, exists && !ec);
    return {std::move(read.record), read.unreadable};
}

rerud::base::expected<std::string, CoreError> encode_runtime(const PersistedRuntime& runtime) {
    return pretty_json(record::to_json(runtime));
}

rerud::base::expected<void, CoreError> save_runtime(const PersistedRuntime& runtime,
                                                    const std::filesystem::path& path) {
    return write_json_file(record::to_json(runtime), path);
}

}  // namespace rure::core::settings
