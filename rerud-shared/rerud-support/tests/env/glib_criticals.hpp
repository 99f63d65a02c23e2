// The criticals GLib is told of (any domain, from any thread) while a GlibCriticals lives, for
// the tests that hold that a library they drive misuses nothing: each is kept and passed on to
// the handler that was there before, as are all other messages.
#pragma once

#include <glib.h>

#include <mutex>
#include <string>
#include <vector>

namespace rerud::support::testing {

class GlibCriticals {
public:
    GlibCriticals() { previous_ = g_log_set_default_handler(&GlibCriticals::handle, this); }
    ~GlibCriticals() { g_log_set_default_handler(previous_, nullptr); }
    GlibCriticals(const GlibCriticals&) = delete;
    GlibCriticals& operator=(const GlibCriticals&) = delete;

    // "<domain>: <message>" of each, in the order they came.
    std::vector<std::string> messages() const {
        const std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    static void handle(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
        auto* self = static_cast<GlibCriticals*>(data);
        if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
            const std::lock_guard lock(self->mutex_);
            self->messages_.push_back(std::string(domain != nullptr ? domain : "") + ": " + message);
        }
        self->previous_(domain, level, message, nullptr);
    }

    GLogFunc previous_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

}  // namespace rerud::support::testing
