#include <rerud/remote/error.hpp>

#include <cerrno>

#include <fmt/format.h>

#include <rerud/base/os_error.hpp>
#include <rerud/graph/error.hpp>

namespace rerud::remote {

std::string DecodeError::to_string() const { return fmt::format("{} at line {} column {}", message, line, column); }

std::string os_error_text(int err) { return graph::IoError::from_errno(err).to_string(); }

LinkError LinkError::from_io(int err) {
    if (err == ECONNRESET || err == EPIPE) return closed();
    // A socket error reads with its number, so that a session's log line names the exact cause.
    return {Kind::Transport, base::os_error_text_with_number(err)};
}

std::string LinkError::to_string() const {
    switch (kind) {
        case Kind::Closed: return "connection closed";
        case Kind::TimedOut: return "connection timed out";
        case Kind::FrameTooLarge: return "frame too large";
        case Kind::Transport: return "transport error: " + text;
    }
    return "connection closed";
}

std::string ChannelError::to_string() const {
    switch (kind) {
        case Kind::Link: return link.to_string();
        case Kind::UnknownPairing: return "pairing not known to the other side";
        case Kind::Handshake: return "secure connection failed";
        case Kind::Protocol: return "protocol violation: " + text;
    }
    return "secure connection failed";
}

std::string SessionError::to_string() const {
    switch (kind) {
        case Kind::Channel: return channel.to_string();
        case Kind::Refused: return fmt::format("refused by the desktop: {}", wire::refuse_reason_display_name(reason));
        case Kind::Storage: return "local storage: " + text;
    }
    return "local storage: " + text;
}

std::string ListenerError::to_string() const {
    if (kind == Kind::Discovery) return "local network discovery: " + text;
    return "could not open the port: " + text;
}

}  // namespace rerud::remote
