// libFuzzer target: one web-UI command payload, its arguments read as the commands read them.
// The first byte picks the argument's type, the rest is the payload's JSON text. What reads
// writes again and reads back to the same value, in both readers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rure/app/ipc/args.hpp>
#include <rure/app/ipc/inputs.hpp>
#include <rure/app/ipc/text_reader.hpp>
#include <rure/app/ipc/views/origin.hpp>
#include <rure/app/ipc/writer.hpp>
#include <rure/core/settings.hpp>

namespace {

using namespace rure::app::ipc;

template <class T>
void check(const Value& payload) {
    auto taken = take<T>("fuzz", payload, "a");
    auto optional = take_optional<T>("fuzz", payload, "a");
    if (taken.has_value() != (optional.has_value() && optional->has_value()) &&
        !(payload.is_object() && payload.contains("a") && payload["a"].is_null())) {
        __builtin_trap();
    }
    if (!taken) return;
    const std::string text = to_json_text(*taken);
    auto again = from_value<T>(Value::parse(text, nullptr, false));
    if (!again || to_json_text(*again) != text) __builtin_trap();
    auto read = from_text<T>(text);
    if (!read || to_json_text(*read) != text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Value payload = Value::parse(text, nullptr, false);
    if (payload.is_discarded()) return 0;
    switch (data[0] % 16) {
        case 0: check<ClientInput>(payload); break;
        case 1: check<ProjectInput>(payload); break;
        case 2: check<ReportQuery>(payload); break;
        case 3: check<StartTimerRequest>(payload); break;
        case 4: check<ManualEntryInput>(payload); break;
        case 5: check<EntryUpdate>(payload); break;
        case 6: check<SavedFilterInput>(payload); break;
        case 7: check<RunningEntryUpdate>(payload); break;
        case 8: check<std::vector<ProposalChoice>>(payload); break;
        case 9: check<WebhookInput>(payload); break;
        case 10: check<OnboardingSetupInput>(payload); break;
        case 11: check<rure::core::settings::SettingsPatch>(payload); break;
        case 12: check<std::int32_t>(payload); break;
        case 13: check<std::uint64_t>(payload); break;
        case 14: check<double>(payload); break;
        default:
            check<std::string>(payload);
            if (payload.is_string()) (void)reads_as_uuid(payload.get_ref<const std::string&>());
            break;
    }
    return 0;
}
