#include <rerud/ai/error.hpp>

#include <fmt/format.h>

namespace rerud::ai {

AiError AiError::server_error(std::int32_t status, std::string body) {
    AiError e;
    e.kind_ = Kind::ServerError;
    e.status_ = status;
    e.text_ = std::move(body);
    return e;
}

AiError AiError::empty_response() {
    AiError e;
    e.kind_ = Kind::EmptyResponse;
    return e;
}

AiError AiError::malformed_output(std::string text) {
    AiError e;
    e.kind_ = Kind::MalformedOutput;
    e.text_ = std::move(text);
    return e;
}

AiError AiError::missing_api_key() {
    AiError e;
    e.kind_ = Kind::MissingApiKey;
    return e;
}

AiError AiError::model_unavailable(std::string model) {
    AiError e;
    e.kind_ = Kind::ModelUnavailable;
    e.text_ = std::move(model);
    return e;
}

AiError AiError::timed_out() {
    AiError e;
    e.kind_ = Kind::TimedOut;
    return e;
}

AiError AiError::stream_error(std::string text) {
    AiError e;
    e.kind_ = Kind::StreamError;
    e.text_ = std::move(text);
    return e;
}

AiError AiError::output_truncated(std::uint32_t tokens) {
    AiError e;
    e.kind_ = Kind::OutputTruncated;
    e.tokens_ = tokens;
    return e;
}

AiError AiError::invalid_base_url() {
    AiError e;
    e.kind_ = Kind::InvalidBaseUrl;
    return e;
}

AiError AiError::unreadable_response() {
    AiError e;
    e.kind_ = Kind::UnreadableResponse;
    return e;
}

AiError AiError::api_error(std::string text) {
    AiError e;
    e.kind_ = Kind::ApiError;
    e.text_ = std::move(text);
    return e;
}

AiError AiError::unreachable(std::string backend, std::string address, std::string detail) {
    AiError e;
    e.kind_ = Kind::Unreachable;
    e.text_ = std::move(backend);
    e.second_ = std::move(address);
    e.third_ = std::move(detail);
    return e;
}

AiError AiError::no_transcript() {
    AiError e;
    e.kind_ = Kind::NoTranscript;
    return e;
}

AiError AiError::unsupported_language() {
    AiError e;
    e.kind_ = Kind::UnsupportedLanguage;
    return e;
}

AiError AiError::other(std::string text) {
    AiError e;
    e.kind_ = Kind::Other;
    e.text_ = std::move(text);
    return e;
}

AiError AiError::io_error(std::string text) {
    AiError e;
    e.kind_ = Kind::IoError;
    e.text_ = std::move(text);
    return e;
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
