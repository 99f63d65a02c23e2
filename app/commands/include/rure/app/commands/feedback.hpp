// The feedback the user writes in the web UI, checked and assembled into the payload the
// feedback upload sends: the kind must be "bug", "idea" or "other" as written ("unknown
// feedback kind: Bug"); the message is trimmed and must not be empty ("feedback message is
// empty"); e-mail and system are trimmed and left out when empty; an empty log text is left
// out. The app and its version are this program's. No I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>
#include <rerud/support/feedback.hpp>

namespace rure::app::commands::feedback {

using ::rerud::support::feedback::FeedbackPayload;

rerud::base::expected<FeedbackPayload, std::string> send_feedback(std::string_view kind, std::string_view message,
                                                                  const std::optional<std::string>& email,
                                                                  const std::optional<std::string>& system,
                                                                  const std::optional<std::string>& logs);

}  // namespace rure::app::commands::feedback
