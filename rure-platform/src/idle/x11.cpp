#include "rure/platform/idle/x11.hpp"

#include <xcb/screensaver.h>

#include <rerud/base/log.hpp>

#include "detail/threads.hpp"
#include "detail/xcb.hpp"

namespace rure::platform::idle {
namespace {

namespace xcb = detail::xcb;
using rerud::base::unexpected;

auto x11_idle_log() { return rerud::base::log::get("rure_platform::idle::x11"); }

PlatformResult<xcb::Connection> connect(std::chrono::milliseconds timeout = xcb::kReplyTimeout) {
    auto conn = RERUD_TRY(xcb::connect(timeout));
    // Ask for the extension without xcb's unbounded wait: the prefetch is answered before the
    // sync's reply, so the lookup after it only reads the cache.
    xcb_prefetch_extension_data(conn.get(), &xcb_screensaver_id);
    RERUD_TRY(xcb::sync(conn.get(), timeout));
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn.get(), &xcb_screensaver_id);
    if (ext == nullptr) return unexpected(PlatformError::x11("extension query failed"));
    if (!ext->present) return unexpected(PlatformError::unsupported("X server lacks MIT-SCREEN-SAVER"));
    return conn;
}

PlatformResult<double> query(const xcb::Connection& conn, std::chrono::milliseconds timeout = xcb::kReplyTimeout) {
    const auto cookie = xcb_screensaver_query_info(conn.get(), conn.root);
    auto reply =
        RERUD_TRY(xcb::await<xcb_screensaver_query_info_reply_t>(conn.get(), cookie.sequence, timeout));
    return static_cast<double>(reply->ms_since_user_input) / 1000.0;
}

}  // namespace

X11IdleSource::X11IdleSource() = default;
X11IdleSource::~X11IdleSource() = default;

PlatformResult<std::shared_ptr<X11IdleSource>> X11IdleSource::create() {
    detail::assert_may_block("X11IdleSource::create");
    // The source is chosen once, at the session's start: the start's answers get its longer wait,
    // the reads and reconnects after it the single reply's.
    auto conn = RERUD_TRY(connect(xcb::kStartTimeout));
    RERUD_TRY(query(conn, xcb::kStartTimeout));
    std::shared_ptr<X11IdleSource> source(new X11IdleSource());
    source->connection_ = std::make_unique<xcb::Connection>(std::move(conn));
    return source;
}

void X11IdleSource::record(std::optional<std::string> error) {
    std::lock_guard lock(error_mutex_);
    last_error_ = std::move(error);
}

std::optional<double> X11IdleSource::idle_seconds() {
    detail::assert_may_block("X11IdleSource::idle_seconds");
    std::lock_guard lock(connection_mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connection_) {
            auto conn = connect();
            if (!conn) {
                record(conn.error().text());
                return std::nullopt;
            }
            connection_ = std::make_unique<xcb::Connection>(std::move(conn).value());
        }
        auto seconds = query(*connection_);
        if (seconds) {
            record(std::nullopt);
            return *seconds;
        }
        const std::string text = seconds.error().text();
        x11_idle_log()->debug("X11 idle query failed: {} attempt={}", text, attempt);
        record(text);
        connection_.reset();
    }
    return std::nullopt;
}

IdleCapability X11IdleSource::capability() const {
    std::lock_guard lock(error_mutex_);
    return {IdleBackend::X11ScreenSaver, !last_error_.has_value(), last_error_};
}

}  // namespace rure::platform::idle
