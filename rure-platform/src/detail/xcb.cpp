#include "detail/xcb.hpp"

#include <poll.h>
#include <xcb/xcbext.h>

#include <deque>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "detail/threads.hpp"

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

// xcb_connect waits for the server's setup reply without a limit, so connections are made on
// one helper thread (`rure-x11-connect`) and callers wait for it only up to the reply deadline.
// A request whose caller gave up is skipped, or its connection closed once the server answers.
struct PendingConnect {
    bool done = false;
    bool abandoned = false;
    xcb_connection_t* connection = nullptr;
    int screen = 0;
};

class Connector {
public:
    // The pending request, or nullptr when the helper thread cannot be started.
    std::shared_ptr<PendingConnect> submit() {
        auto request = std::make_shared<PendingConnect>();
        std::lock_guard lock(mutex_);
        if (!started_) {
            auto thread = spawn_named("rure-x11-connect", [this] { run(); });
            if (!thread) return nullptr;
            thread->detach();
            started_ = true;
        }
        queue_.push_back(request);
        cv_.notify_all();
        return request;
    }

    // Waits for the request up to the deadline; gives it up otherwise.
    bool wait(const std::shared_ptr<PendingConnect>& request, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (cv_.wait_for(lock, timeout, [&] { return request->done; })) return true;
        request->abandoned = true;
        return false;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return !queue_.empty(); });
            auto request = queue_.front();
            queue_.pop_front();
            if (request->abandoned) continue;
            lock.unlock();
            int screen = 0;
            xcb_connection_t* c = xcb_connect(nullptr, &screen);
            lock.lock();
            if (request->abandoned) {
                xcb_disconnect(c);
                continue;
            }
            request->connection = c;
            request->screen = screen;
            request->done = true;
            cv_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<PendingConnect>> queue_;
    bool started_ = false;
};

Connector& connector() {
    static Connector* c = new Connector();  // lives as long as its detached thread
    return *c;
}

}  // namespace

PlatformResult<Connection> connect(std::chrono::milliseconds timeout) {
    auto request = connector().submit();
    if (!request)
        return rerud::base::unexpected(PlatformError::no_display(
            fmt::format("cannot open display \"{}\": the connecting thread could not be started", display_name())));
    if (!connector().wait(request, timeout)) {
        return rerud::base::unexpected(PlatformError::no_display(fmt::format(
            "cannot open display \"{}\": no answer from the X server within {}s", display_name(),
            timeout.count() / 1000.0)));
    }
    ConnectionPtr c(request->connection);
    const int screen_number = request->screen;
    if (const int err = xcb_connection_has_error(c.get()); err != 0) {
        // The server answered, and lacks the screen DISPLAY names: the same failure as the
        // lookup below, not a missing display.
        if (err == XCB_CONN_CLOSED_INVALID_SCREEN)
            return rerud::base::unexpected(PlatformError::x11(connection_error_text(err)));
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
        if (left.count() <= 0) {
            // The connection keeps a reply until someone asks for it: one nobody waits for any
            // more is dropped as it arrives, not held for as long as the connection lives.
            xcb_discard_reply(c, sequence);
            return rerud::base::unexpected(PlatformError::x11(
                fmt::format("no reply from the X server within {}s", timeout.count() / 1000.0)));
        }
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

PlatformResult<void> check(xcb_connection_t* c, xcb_void_cookie_t cookie, std::chrono::milliseconds timeout) {
    RERUD_TRY(sync(c, timeout));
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

PlatformResult<std::vector<xcb_atom_t>> intern_atoms(xcb_connection_t* c, const std::vector<std::string>& names,
                                                     std::chrono::milliseconds timeout) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const auto& name : names)
        cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()));
    std::vector<xcb_atom_t> atoms;
    atoms.reserve(names.size());
    for (const auto& cookie : cookies) {
        auto reply = RERUD_TRY(await<xcb_intern_atom_reply_t>(c, cookie.sequence, timeout));
        atoms.push_back(reply->atom);
    }
    return atoms;
}

std::vector<std::uint32_t> Property::values32() const {
    std::vector<std::uint32_t> out;
    if (format != 32) return out;
    out.resize(bytes.size() / 4);
    // An empty list (a property set to no values) has no buffer to copy from.
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

PlatformResult<Property> get_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type, std::uint32_t long_offset, std::uint32_t long_length,
                                      std::chrono::milliseconds timeout) {
    const auto cookie = xcb_get_property(c, 0, window, property, type, long_offset, long_length);
    auto reply = RERUD_TRY(await<xcb_get_property_reply_t>(c, cookie.sequence, timeout));
    Property out;
    out.type = reply->type;
    out.format = reply->format;
    out.bytes_after = reply->bytes_after;
    const auto length = xcb_get_property_value_length(reply.get());
    if (length > 0) {
        const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
        out.bytes.assign(data, data + length);
    }
    return out;
}

}  // namespace rure::platform::detail::xcb
