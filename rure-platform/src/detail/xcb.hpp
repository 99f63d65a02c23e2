// Our own xcb connections (no global Xlib error handler beside the toolkit's): connecting,
// waiting for replies with a deadline, reading properties, and the texts of X failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "rure/platform/error.hpp"

namespace rure::platform::detail::xcb {

// How long any one X reply may take; a reply that does not come in time is a failed read.
inline constexpr std::chrono::milliseconds kReplyTimeout{1000};
// How long each answer of a start may take. What connects once, often while a session is
// starting and the machine is at its busiest, waits longer than a single read does; a server
// that stands still still fails the start.
inline constexpr std::chrono::milliseconds kStartTimeout{5000};

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const noexcept { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

template <class T>
struct FreeDeleter {
    void operator()(T* p) const noexcept { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// One open connection and the root window of its default screen.
struct Connection {
    ConnectionPtr connection;
    xcb_window_t root = XCB_NONE;
    xcb_connection_t* get() const noexcept { return connection.get(); }
};

// Connects to the server named by DISPLAY, waiting up to the timeout for its answer: NoDisplay
// with the connection error's text, or X11 "no such screen" when the default screen is not among
// the server's screens.
PlatformResult<Connection> connect(std::chrono::milliseconds timeout = kReplyTimeout);

// The text of a broken connection's error code.
std::string connection_error_text(int code);
// "X11 error BadWindow (code 3, request 20.0, resource 0x…, sequence 12)".
std::string protocol_error_text(const xcb_generic_error_t& error);

// Waits for the reply (or error) of one request, polling the connection's socket until the
// deadline. Failures: X11 with the protocol error's or the connection error's text, or
// "no reply from the X server within 1s".
PlatformResult<Reply<void>> await_reply(xcb_connection_t* c, unsigned int sequence,
                                        std::chrono::milliseconds timeout = kReplyTimeout);

template <class T>
PlatformResult<Reply<T>> await(xcb_connection_t* c, unsigned int sequence,
                               std::chrono::milliseconds timeout = kReplyTimeout) {
    auto r = await_reply(c, sequence, timeout);
    if (!r) return rerud::base::unexpected(std::move(r).error());
    return Reply<T>(static_cast<T*>(r->release()));
}

// Makes the server answer everything sent so far (one GetInputFocus round trip).
PlatformResult<void> sync(xcb_connection_t* c, std::chrono::milliseconds timeout = kReplyTimeout);

// Waits until a checked request without reply was handled; its error, if any, is returned.
PlatformResult<void> check(xcb_connection_t* c, xcb_void_cookie_t cookie,
                           std::chrono::milliseconds timeout = kReplyTimeout);

// Interns the names (creating them when absent), in order.
PlatformResult<std::vector<xcb_atom_t>> intern_atoms(xcb_connection_t* c, const std::vector<std::string>& names,
                                                     std::chrono::milliseconds timeout = kReplyTimeout);

// A property value: its type, format (8, 16 or 32) and raw bytes.
struct Property {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    std::vector<std::uint8_t> bytes;
    // What the server holds beyond the requested length: the value was cut when not 0.
    std::uint32_t bytes_after = 0;

    // The 32-bit values of a format-32 property.
    std::vector<std::uint32_t> values32() const;
};

// GetProperty (delete false) with a deadline on the reply.
PlatformResult<Property> get_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type, std::uint32_t long_offset, std::uint32_t long_length,
                                      std::chrono::milliseconds timeout = kReplyTimeout);

}  // namespace rure::platform::detail::xcb
