#include <gtest/gtest.h>

#include <rerud/ai/error.hpp>

namespace rerud::ai {
namespace {

TEST(AiErrorTest, DisplayTextsFillTheirPayloadsInOrder) {
    const struct {
        AiError error;
        AiError::Kind kind;
        const char* text;
    } cases[] = {
        {AiError::server_error(503, "busy"), AiError::Kind::ServerError, "Server error 503: busy"},
        {AiError::server_error(-1, ""), AiError::Kind::ServerError, "Server error -1: "},
        {AiError::empty_response(), AiError::Kind::EmptyResponse, "The model returned an empty response."},
        {AiError::malformed_output("x"), AiError::Kind::MalformedOutput, "The model returned malformed output: x"},
        {AiError::missing_api_key(), AiError::Kind::MissingApiKey, "No API key is set."},
        {AiError::model_unavailable("Codex CLI"), AiError::Kind::ModelUnavailable,
         "The model \u201cCodex CLI\u201d is not available."},
        {AiError::timed_out(), AiError::Kind::TimedOut,
         "Summarization took too long and was stopped. Try again, or switch the backend in Settings \u2192 Summary."},
        {AiError::stream_error("eof"), AiError::Kind::StreamError,
         "The model reported an error while streaming: eof"},
        {AiError::output_truncated(4096), AiError::Kind::OutputTruncated,
         "The answer was cut off at the model's output limit (4096 tokens) and may be incomplete."},
        {AiError::invalid_base_url(), AiError::Kind::InvalidBaseUrl,
         "Invalid base URL for the OpenAI-compatible backend."},
        {AiError::unreadable_response(), AiError::Kind::UnreadableResponse,
         "Could not read the response of the OpenAI-compatible backend."},
        {AiError::api_error("quota"), AiError::Kind::ApiError, "API error: quota"},
        {AiError::unreachable("A", "B", "C"), AiError::Kind::Unreachable, "Could not reach A at B: C"},
        {AiError::no_transcript(), AiError::Kind::NoTranscript, "This meeting has no transcript yet."},
        {AiError::unsupported_language(), AiError::Kind::UnsupportedLanguage,
         "The selected model does not support this language."},
        {AiError::other("as is"), AiError::Kind::Other, "as is"},
        {AiError::io_error("No space left on device"), AiError::Kind::IoError, "No space left on device"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(c.error.to_string(), c.text);
    }
    EXPECT_EQ(static_cast<int>(AiError::Kind::IoError), 15);
}

}  // namespace
}  // namespace rerud::ai
