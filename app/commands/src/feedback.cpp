#include "rure/app/commands/feedback.hpp"

#ifndef RURE_VERSION
#error "RURE_VERSION must be defined by the build"
#endif

namespace rure::app::commands::feedback {

rerud::base::expected<FeedbackPayload, std::string> send_feedback(std::string_view kind, std::string_view message,
                                                                  const std::optional<std::string>& email,
                                                                  const std::optional<std::string>& system,
                                                                  const std::optional<std::string>& logs) {
    return ::rerud::support::feedback::make_payload("rure", RURE_VERSION, kind, message, email, system, logs);
}

}  // namespace rure::app::commands::feedback
