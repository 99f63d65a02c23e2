// The standard streams of the server: a line reader over the input descriptor and the channel
// through which handlers send requests to the client while the main loop waits.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include <rerud/base/expected.hpp>
#include <rerud/mcp/server/server.hpp>

namespace rerud::mcp::server {

// Lines of the input without their line feed (and a carriage return before it). Bytes that are
// not UTF-8 fail with EILSEQ "stream did not contain valid UTF-8". None at the end of input.
// A failure is final: every later call fails the same way and reads nothing more.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    rerud::base::expected<std::optional<std::string>, StreamError> next();

private:
    rerud::base::expected<std::optional<std::string>, StreamError> read_line();

    int fd_;
    std::optional<StreamError> failed_;
    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;  // no line feed in buffer_ before this offset
    bool ended_ = false;
};

// Writes one line and the line feed in one piece.
rerud::base::expected<void, StreamError> write_line(int fd, std::string line);

class StdioChannel final : public ClientChannel {
public:
    StdioChannel(LineReader& input, int out_fd) : input_(input), out_fd_(out_fd) {}

    std::optional<json> request(std::string_view method, json params) override;

    std::deque<std::string>& pending_lines() noexcept { return pending_lines_; }
    std::optional<StreamError> take_fatal_error() {
        auto e = std::move(fatal_error_);
        fatal_error_.reset();
        return e;
    }

private:
    LineReader& input_;
    int out_fd_;
    std::deque<std::string> pending_lines_;
    std::uint64_t next_request_id_ = 0;
    std::optional<StreamError> fatal_error_;
};

}  // namespace rerud::mcp::server
