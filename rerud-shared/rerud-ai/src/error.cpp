#include <rerud/ai/error.hpp>

#include <fmt/format.h>

#include <rerud/base/error_of.hpp>

namespace rerud::ai {

AiError AiError::server_error(std::int32_t status, std::string body) {
    return base::error_of(&AiError::kind_, Kind::ServerError, &AiError::status_, status, &AiError::text_,
                          std::move(body));
}

AiError AiError::empty_response() { return base::error_of(&AiError::kind_, Kind::EmptyResponse); }

AiError AiError::malformed_output(std::string text) {
    return base::error_of(&AiError::kind_, Kind::MalformedOutput, &AiError::text_, std::move(text));
}

AiError AiError::missing_api_key() { return base::error_of(&AiError::kind_, Kind::MissingApiKey); }

AiError AiError::model_unavailable(std::string model) {
    return base::error_of(&AiError::kind_, Kind::ModelUnavailable, &AiError::text_, std::move(model));
}

AiError AiError::timed_out() { return base::error_of(&AiError::kind_, Kind::TimedOut); }

AiError AiError::stream_error(std::string text) {
    return base::error_of(&AiError::kind_, Kind::StreamError, &AiError::text_, std::move(text));
}

AiError AiError::output_truncated(std::uint32_t tokens) {
    return base::error_of(&AiError::kind_, Kind::OutputTruncated, &AiError::tokens_, tokens);
}

AiError AiError::invalid_base_url() { return base::error_of(&AiError::kind_, Kind::InvalidBaseUrl); }

AiError AiError::unreadable_response() { return base::error_of(&AiError::kind_, Kind::UnreadableResponse); }

AiError AiError::api_error(std::string text) {
    return base::error_of(&AiError::kind_, Kind::ApiError, &AiError::text_, std::move(text));
}

AiError AiError::unreachable(std::string backend, std::string address, std::string detail) {
    return base::error_of(&AiError::kind_, Kind::Unreachable, &AiError::text_, std::move(backend), &AiError::second_,
                          std::move(address), &AiError::third_, std::move(detail));
}

AiError AiError::no_transcript() { return base::error_of(&AiError::kind_, Kind::NoTranscript); }

AiError AiError::unsupported_language() { return base::error_of(&AiError::kind_, Kind::UnsupportedLanguage); }

AiError AiError::other(std::string text) {
    return base::error_of(&AiError::kind_, Kind::Other, &AiError::text_, std::move(text));
}

AiError AiError::io_error(std::string text) {
    return base::error_of(&AiError::kind_, Kind::IoError, &AiError::text_, std::move(text));
}

std::string AiError::to_string() const {
    switch (kind_) {
        case Kind::ServerError: return fmt::format("Server error {}: {}", status_, text_);
        case Kind::EmptyResponse: return "The model returned an empty response.";
        case Kind::MalformedOutput: return fmt::format("The model returned malformed output: {}", text_);
        case Kind::MissingApiKey: return "No API key is set.";
        case Kind::ModelUnavailable: return fmt::format("The model \u201c{}\u201d is not available.", text_);
        case Kind::TimedOut:
            return "Summarization took too long and was stopped. Try again, or switch the backend in Settings "
                   "\u2192 Summary.";
        case Kind::StreamError: return fmt::format("The model reported an error while streaming: {}", text_);
        case Kind::OutputTruncated:
            return fmt::format(
                "The answer was cut off at the model's output limit ({} tokens) and may be incomplete.", tokens_);
        case Kind::InvalidBaseUrl: return "Invalid base URL for the OpenAI-compatible backend.";
        case Kind::UnreadableResponse: return "Could not read the response of the OpenAI-compatible backend.";
        case Kind::ApiError: return fmt::format("API error: {}", text_);
        case Kind::Unreachable: return fmt::format("Could not reach {} at {}: {}", text_, second_, third_);
        case Kind::NoTranscript: return "This meeting has no transcript yet.";
        case Kind::UnsupportedLanguage: return "The selected model does not support this language.";
        case Kind::Other:
        case Kind::IoError: return text_;
    }
    return text_;
}

std::ostream& operator<<(std::ostream& os, const AiError& e) { return os << e.to_string(); }

}  // namespace rerud::ai
