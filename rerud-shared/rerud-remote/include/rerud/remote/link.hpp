// Link frames on a companion's TCP stream: a 4-byte big-endian length, then that many bytes.
// The link knows nothing of what it carries: the phone's hello, the desktop's reply and every
// encrypted channel message travel as one frame each. One task reads and writes a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/remote/error.hpp>
#include <rerud/remote/io_loop.hpp>
#include <rerud/remote/tcp.hpp>

namespace rerud::remote::link {

// The largest payload read or written: 65535 + 256, above the largest Noise message.
inline constexpr std::size_t kMaxFrameLen = 65791;

// The next frame's payload. A length above the bound fails at once, before anything of the
// payload is read (the connection is then abandoned). With a deadline the read gives up with
// TimedOut once it passes; bytes already taken are lost with it.
Task<base::expected<std::vector<std::uint8_t>, LinkError>> read_frame(TcpStream& stream,
                                                                      TimePoint deadline = kNoDeadline);
// Writes one frame from a single buffer (length and payload). With a deadline the write gives
// up with TimedOut once it passes; the frame may then be cut short on the wire.
Task<base::expected<void, LinkError>> write_frame(TcpStream& stream, std::vector<std::uint8_t> payload,
                                                  TimePoint deadline = kNoDeadline);

}  // namespace rerud::remote::link
