// libFuzzer target: the files of agent tracking that other programs and earlier runs leave: a
// session's status file, the watcher's offsets file and a transcript. A status record and an
// offsets map read from a file are written out again and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <rerud/base/log.hpp>
#include <rure/agents/live_status.hpp>
#include <rure/agents/summarizer.hpp>
#include <rure/agents/watcher.hpp>

namespace agents = rure::agents;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rerud::base::log::set_level("off");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto status = agents::coordinator::AISessionLiveStatus::from_json(text)) {
        const auto back = agents::coordinator::AISessionLiveStatus::from_json(status->to_json());
        if (!back || !(*back == *status)) __builtin_trap();
    }
    if (const auto offsets = agents::watcher::decode_offsets(text)) {
        const auto back = agents::watcher::decode_offsets(agents::watcher::encode_offsets(*offsets));
        if (!back || *back != *offsets) __builtin_trap();
    }
    (void)agents::summarizer::transcript_messages(text, 8, 300);
    return 0;
}
