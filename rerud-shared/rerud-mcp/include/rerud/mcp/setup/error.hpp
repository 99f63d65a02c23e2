// The one error of the MCP setup: installing the runtime and editing the AI clients' files.
#pragma once

#include <cstdint>
#include <string>

#include <rerud/base/expected.hpp>
#include <rerud/graph/error.hpp>

namespace rerud::mcp::setup {

class McpSetupError {
public:
    enum class Kind : std::uint8_t {
        Malformed,
        NotBundled,
        InvalidRuntimeVersion,
        LockFailed,
        ContainerUnavailable,
        HomeUnavailable,
        Io,
    };

    McpSetupError() = default;
    McpSetupError(Kind kind) : kind_(kind) {}  // NOLINT: a bare kind is a complete error
    static McpSetupError io(rerud::graph::IoError error) {
        McpSetupError e(Kind::Io);
        e.io_ = std::move(error);
        return e;
    }

    Kind kind() const noexcept { return kind_; }
    bool is(Kind kind) const noexcept { return kind_ == kind; }
    // The operating-system error of Io.
    const rerud::graph::IoError& io_error() const noexcept { return io_; }

    // The English display text, shown in log lines and by callers without a text of their own.
    std::string to_string() const;
    // The variant's name ("Malformed", "Io", ...).
    const char* name() const noexcept;

private:
    Kind kind_ = Kind::Io;
    rerud::graph::IoError io_{};
};

template <class T>
using SetupResult = rerud::base::expected<T, McpSetupError>;

inline rerud::base::unexpected<McpSetupError> setup_fail(McpSetupError e) {
    return rerud::base::unexpected<McpSetupError>(std::move(e));
}

}  // namespace rerud::mcp::setup
