#include "detail/threads.hpp"
#include "detail/utf8.hpp"
#include "detail/xcb.hpp"
#include "rure/platform/capture/capture.hpp"
#include "rure/platform/session.hpp"

namespace rure::platform::capture {

namespace xcb = detail::xcb;

std::optional<std::string> active_window_title(std::uint32_t exclude_pid) {
    detail::assert_may_block("capture::active_window_title");
    if (detect_display_session() != DisplaySession::X11) return std::nullopt;
    auto conn = xcb::connect();  // closed on every way out
    if (!conn) return std::nullopt;
    xcb_connection_t* c = conn->get();
    auto atoms = xcb::intern_atoms(c, {"_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING"});
    if (!atoms) return std::nullopt;
    const auto& a = *atoms;
    auto active = xcb::get_property(c, conn->root, a[0], XCB_ATOM_WINDOW, 0, 1);
    if (!active) return std::nullopt;
    const auto windows = active->values32();
    if (windows.empty() || windows.front() == 0) return std::nullopt;
    const xcb_window_t window = windows.front();
    // Titles of this program's own windows are never recorded; an unanswered pid read is ignored.
    if (auto pid = xcb::get_property(c, window, a[1], XCB_ATOM_CARDINAL, 0, 1)) {
        const auto values = pid->values32();
        if (!values.empty() && values.front() == exclude_pid) return std::nullopt;
    }
    auto name = xcb::get_property(c, window, a[2], a[3], 0, 1024);
    bool latin1 = false;
    if (!name || name->bytes.empty()) {
        name = xcb::get_property(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1024);
        latin1 = true;
    }
    if (!name || name->bytes.empty()) return std::nullopt;
    const std::string_view bytes(reinterpret_cast<const char*>(name->bytes.data()), name->bytes.size());
    // A title longer than the read ends at its last whole character, not in a replacement mark.
    const std::string_view whole = name->bytes_after > 0 ? detail::without_cut_character(bytes) : bytes;
    // WM_NAME of type STRING is Latin-1; a program that writes UTF-8 there anyway keeps its text.
    const std::string text = latin1 && !core::text::is_valid_utf8(whole) ? detail::latin1_to_utf8(bytes)
                                                                          : detail::lossy_utf8(whole);
    const auto trimmed = core::text::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace rure::platform::capture
