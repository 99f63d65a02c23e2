// The one error of the AI back-ends. Every failure of a headless AI tool run reaches the
// caller as an AiError, whose display text is fixed English (never looked up in the UI
// texts). The enumeration also names failures of HTTP back-ends and meeting transcripts.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <rerud/base/expected.hpp>

namespace rerud::ai {

class AiError {
public:
    enum class Kind : std::uint8_t {
        ServerError = 0,          // status (HTTP, or the tool's exit status), body
        EmptyResponse = 1,
        MalformedOutput = 2,      // text
        MissingApiKey = 3,
        ModelUnavailable = 4,     // model name
        TimedOut = 5,
        StreamError = 6,          // text
        OutputTruncated = 7,      // token count
        InvalidBaseUrl = 8,
        UnreadableResponse = 9,
        ApiError = 10,            // text
        Unreachable = 11,         // back-end, address, detail
        NoTranscript = 12,
        UnsupportedLanguage = 13,
        Other = 14,               // text
        IoError = 15,             // text of a local operating-system failure
    };

    static AiError server_error(std::int32_t status, std::string body);
    static AiError empty_response();
    static AiError malformed_output(std::string text);
    static AiError missing_api_key();
    static AiError model_unavailable(std::string model);
    static AiError timed_out();
    static AiError stream_error(std::string text);
    static AiError output_truncated(std::uint32_t tokens);
    static AiError invalid_base_url();
    static AiError unreadable_response();
    static AiError api_error(std::string text);
    static AiError unreachable(std::string backend, std::string address, std::string detail);
    static AiError no_transcript();
    static AiError unsupported_language();
    static AiError other(std::string text);
    static AiError io_error(std::string text);

    Kind kind() const noexcept { return kind_; }
    std::int32_t status() const noexcept { return status_; }
    std::uint32_t tokens() const noexcept { return tokens_; }
    // The first text payload (body, text, model name, back-end).
    const std::string& text() const noexcept { return text_; }

    // The display text callers show or log, e.g. "Server error 503: busy".
    std::string to_string() const;

    bool operator==(const AiError&) const = default;

private:
    Kind kind_ = Kind::Other;
    std::int32_t status_ = 0;
    std::uint32_t tokens_ = 0;
    std::string text_;
    std::string second_;
    std::string third_;
};

std::ostream& operator<<(std::ostream& os, const AiError& e);

template <class T>
using AiResult = rerud::base::expected<T, AiError>;

}  // namespace rerud::ai
