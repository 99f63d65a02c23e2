// Whether any sound card records right now (a call or meeting with the microphone open), read
// from the kernel's status files under /proc/asound: a capture substream ("pcm…c/sub…/status")
// in state RUNNING. Needs no sound library; any error counts as nothing found.
#pragma once

#include <filesystem>

namespace rure::platform::capture {

bool audio_capture_active(const std::filesystem::path& asound_root = "/proc/asound");

}  // namespace rure::platform::capture
