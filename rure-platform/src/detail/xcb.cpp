#include "detail/xcb.hpp"

#include <poll.h>
#include <xcb/xcbext.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace rure::platform::detail::xcb {
namespace {

const char* error_name(std::uint8_t code) {
    static const char* const names[] = {"Success",  "BadRequest", "BadValue",          "BadWindow", "BadPixmap",
                                        "BadAtom",  "BadCursor",  "BadFont",           "BadMatch",  "BadDrawable",
                                        "BadAccess", "BadAlloc",  "BadColor",          "BadGC",     "BadIDChoice",
                                        "BadName",  "BadLength",  "BadImplementation"};
    return code < std::size(names) ? names[code] : nullptr;
}

std::string display_name() {
    const char* d = std::getenv("DISPLAY");
    return d ? d : "";
}

}  // namespace

std::string connection_error_text(int code) {
    switch (code) {
        case XCB_CONN_ERROR: return "connection failed or broke (socket, pipe or stream error)";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "connection closed: extension not supported";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "connection closed: out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "connection closed: request length exceeded";
        case XCB_CONN_CLOSED_PARSE_ERR: return "invalid display name";
        case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such screen";
        case XCB_CONN_CLOSED_FDPASSING_FAILED: return "connection closed: file descriptor passing failed";
        default: return fmt::format("connection error {}", code);
    }
}

std::string protocol_error_text(const xcb_generic_error_t& error) {
    const char* name = error_name(error.error_code);
    return fmt::format("X11 error {} (code {}, request {}.{}, resource 0x{:x}, sequence {})",
                       name ? name : "unknown", error.error_code, error.major_code, error.minor_code,
                       error.resource_id, error.sequence);
}

namespace {

// One xcb_connect in flight on a helper thread. xcb_connect waits for the server's setup
// reply without a limit, so the caller waits for the helper only up to the reply deadline; an
// abandoned helper closes its connection when the server finally answers (or dies).
struct PendingConnect {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    xcb_connection_t* connection = nullptr;
    int screen = 0;
};

std::atomic<int> g_pending_connects{0};
constexpr int kMaxPendingConnects = 2;  // helpers stuck on servers that do not answer

}  // namespace

PlatformResult<Connection> connect() {
    if (g_pending_connects.load() >= kMaxPendingConnects)
        return rerud::base::unexpected(PlatformError::no_display(fmt::format(
            "cannot open display \"{}\": earlier connections are still waiting for the server", display_name())));
    auto pending = std::make_shared<PendingConnect>();
    ++g_pending_connects;
    try {
        std::thread([pending] {
            int screen = 0;
            xcb_connection_t* c = xcb_connect(nullptr, &screen);
            std::lock_guard lock(pending->mutex);
            if (pending->abandoned) {
                xcb_disconnect(c);
            } else {
                pending->connection = c;
                pending->screen = screen;
                pending->done = true;
            }
            --g_pending_connects;
            pending->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        --g_pending_connects;
        return rerud::base::unexpected(PlatformError::no_display(
            fmt::format("cannot open display \"{}\": {}", display_name(), e.what())));
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->cv.wait_for(lock, kReplyTimeout, [&] { return pending->done; })) {
        pending->abandoned = true;
        return rerud::base::unexpected(PlatformError::no_display(fmt::format(
            "cannot open display \"{}\": no answer from the X server within {}s", display_name(),
            kReplyTimeout.count() / 1000.0)));
    }
    ConnectionPtr c(pending->connection);
    const int screen_number = pending->screen;
    lock.unlock();
    if (const int err = xcb_connection_has_error(c.get()); err != 0) {
        return rerud::base::unexpected(PlatformError::no_display(
            fmt::format("cannot open display \"{}\": {}", display_name(), connection_error_text(err))));
    }
    const xcb_setup_t* setup = xcb_get_setup(c.get());
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; it.rem > 0 && i < screen_number; ++i) xcb_screen_next(&it);
    if (screen_number < 0 || it.rem <= 0) return rerud::base::unexpected(PlatformError::x11("no such screen"));
    return Connection{std::move(c), it.data->root};
}

PlatformResult<Reply<void>> await_reply(xcb_connection_t* c, unsigned int sequence,
                                        std::chrono::milliseconds timeout) {
    xcb_flush(c);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c, sequence, &reply, &error) != 0) {
            if (error != nullptr) {
                std::string text = protocol_error_text(*error);
                std::free(error);
                std::free(reply);
                return rerud::base::unexpected(PlatformError::x11(std::move(text)));
            }
            if (reply == nullptr) {
                if (const int err = xcb_connection_has_error(c); err != 0)
                    return rerud::base::unexpected(PlatformError::x11(connection_error_text(err)));
            }
            return Reply<void>(reply);
        }
        if (const int err = xcb_connection_has_error(c); err != 0)
            return rerud::base::unexpected(PlatformError::x11(connection_error_text(err)));
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return rerud::base::unexpected(PlatformError::x11(
                fmt::format("no reply from the X server within {}s", timeout.count() / 1000.0)));
        pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left.count()));
    }
}

PlatformResult<void> sync(xcb_connection_t* c, std::chrono::milliseconds timeout) {
    const auto cookie = xcb_get_input_focus(c);
    auto r = await_reply(c, cookie.sequence, timeout);
    if (!r) return rerud::base::unexpected(std::move(r).error());
    return {};
}

PlatformResult<void> check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    RERUD_TRY(sync(c));
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(c, cookie.sequence, &reply, &error) != 0 && error != nullptr) {
        std::string text = protocol_error_text(*error);
        std::free(error);
        return rerud::base::unexpected(PlatformError::x11(std::move(text)));
    }
    std::free(reply);
    return {};
}

PlatformResult<std::vector<xcb_atom_t>> intern_atoms(xcb_connection_t* c, const std::vector<std::string>& names) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const auto& name : names)
        cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()));
    std::vector<xcb_atom_t> atoms;
    atoms.reserve(names.size());
    for (const auto& cookie : cookies) {
        auto reply = RERUD_TRY(await<xcb_intern_atom_reply_t>(c, cookie.sequence));
        atoms.push_back(reply->atom);
    }
    return atoms;
}

std::vector<std::uint32_t> Property::values32() const {
    std::vector<std::uint32_t> out;
    if (format != 32) return out;
    out.resize(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

PlatformResult<Property> get_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type, std::uint32_t long_offset, std::uint32_t long_length) {
    const auto cookie = xcb_get_property(c, 0, window, property, type, long_offset, long_length);
    auto reply = RERUD_TRY(await<xcb_get_property_reply_t>(c, cookie.sequence));
    Property out;
    out.type = reply->type;
    out.format = reply->format;
    const auto length = xcb_get_property_value_length(reply.get());
    if (length > 0) {
        const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
        out.bytes.assign(data, data + length);
    }
    return out;
}

}  // namespace rure::platform::detail::xcb
