#include <rerud/remote/link.hpp>

#include <cstring>

namespace rerud::remote::link {

Task<base::expected<std::vector<std::uint8_t>, LinkError>> read_frame(TcpStream& stream, TimePoint deadline) {
    std::uint8_t header[4];
    auto got = co_await stream.read_exact(header, deadline);
    if (!got) co_return base::unexpected(got.error());
    const std::uint32_t len = (static_cast<std::uint32_t>(header[0]) << 24) | (static_cast<std::uint32_t>(header[1]) << 16) |
                              (static_cast<std::uint32_t>(header[2]) << 8) | header[3];
    if (len > kMaxFrameLen) co_return base::unexpected(LinkError::frame_too_large());
    std::vector<std::uint8_t> payload(len);
    if (len > 0) {
        got = co_await stream.read_exact(payload, deadline);
        if (!got) co_return base::unexpected(got.error());
    }
    co_return payload;
}

Task<base::expected<void, LinkError>> write_frame(TcpStream& stream, std::vector<std::uint8_t> payload,
                                                  TimePoint deadline) {
    if (payload.size() > kMaxFrameLen) co_return base::unexpected(LinkError::frame_too_large());
    const auto len = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> frame(4 + payload.size());
    frame[0] = static_cast<std::uint8_t>(len >> 24);
    frame[1] = static_cast<std::uint8_t>(len >> 16);
    frame[2] = static_cast<std::uint8_t>(len >> 8);
    frame[3] = static_cast<std::uint8_t>(len);
    if (!payload.empty()) std::memcpy(frame.data() + 4, payload.data(), payload.size());
    co_return co_await stream.write_all(frame, deadline);
}

}  // namespace rerud::remote::link
