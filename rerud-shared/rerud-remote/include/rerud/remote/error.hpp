// The errors of the remote library with their display texts, all in one place: a decoder's
// error with its position, the link's and the channel's failures, how a phone session ends
// when it does not end in order, and why a listener could not start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <rerud/remote/wire.hpp>

namespace rerud::remote {

// A decoding failure: the rule that failed and where the reader stood.
struct DecodeError {
    std::string message;
    std::size_t line = 1;    // counted from 1
    std::size_t column = 0;  // bytes read on that line
    // "{message} at line {line} column {column}"
    std::string to_string() const;
};

struct LinkError {
    enum class Kind : std::uint8_t { Closed, TimedOut, FrameTooLarge, Transport };
    Kind kind = Kind::Closed;
    std::string text;  // Transport: the platform's words with the error number ("Permission denied (os error 13)")

    static LinkError closed() { return {Kind::Closed, {}}; }
    static LinkError timed_out() { return {Kind::TimedOut, {}}; }
    static LinkError frame_too_large() { return {Kind::FrameTooLarge, {}}; }
    // A socket error: reset, broken pipe and end of stream are Closed, anything else Transport.
    static LinkError from_io(int err);
    // "connection closed", "connection timed out", "frame too large", "transport error: {}"
    std::string to_string() const;
    bool operator==(const LinkError&) const = default;
};

struct ChannelError {
    enum class Kind : std::uint8_t { Link, UnknownPairing, Handshake, Protocol };
    Kind kind = Kind::Handshake;
    LinkError link;    // Link
    std::string text;  // Protocol

    static ChannelError of(LinkError e) { return {Kind::Link, std::move(e), {}}; }
    static ChannelError unknown_pairing() { return {Kind::UnknownPairing, {}, {}}; }
    static ChannelError handshake() { return {Kind::Handshake, {}, {}}; }
    static ChannelError protocol(std::string text) { return {Kind::Protocol, {}, std::move(text)}; }
    // The link's text; "pairing not known to the other side"; "secure connection failed";
    // "protocol violation: {}"
    std::string to_string() const;
    bool is_closed() const { return kind == Kind::Link && link.kind == LinkError::Kind::Closed; }
    bool operator==(const ChannelError&) const = default;
};

// Why a phone session ended when it did not end in order.
struct SessionError {
    enum class Kind : std::uint8_t { Channel, Refused, Storage };
    Kind kind = Kind::Storage;
    ChannelError channel;                                     // Channel
    wire::RefuseReason reason = wire::RefuseReason::NotAllowed;  // Refused
    std::string text;                                         // Storage

    static SessionError of(ChannelError e) { return {Kind::Channel, std::move(e), {}, {}}; }
    static SessionError refused(wire::RefuseReason r) { return {Kind::Refused, {}, r, {}}; }
    static SessionError storage(std::string text) { return {Kind::Storage, {}, {}, std::move(text)}; }
    // The channel's text unchanged; "refused by the desktop: {}" with the reason's variant name;
    // "local storage: {}"
    std::string to_string() const;
    bool operator==(const SessionError&) const = default;
};

// Why a listener could not start.
struct ListenerError {
    enum class Kind : std::uint8_t { Bind, Discovery };
    Kind kind = Kind::Bind;
    std::string text;
    // "could not open the port: {}", "local network discovery: {}"
    std::string to_string() const;
};

// The platform's description of an error number, in the system's own words ("Broken pipe").
std::string os_error_text(int err);

// Texts the user sees.
namespace texts {
inline constexpr const char* kListenerFailed =
    "Der Rechner kann gerade keine Verbindungen annehmen. Prüfe Firewall und Netzwerk.";
}  // namespace texts

}  // namespace rerud::remote
