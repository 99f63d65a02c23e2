// Records read from the JSON texts that graph items carry: node properties of the sibling
// apps, the app registration file and the invoice event payload.
//
// The strict records decode completely or fail with a message; the lenient readers never fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/graph/time.hpp>

namespace rerud::graph {

struct GraphNode;

// A failed strict decoding; `message` names the record ("struct TaskProps") or the key.
struct DecodeError {
    std::string message;
};

// Properties of "meeting" nodes of the meetings app.
struct MeetingProps {
    std::optional<std::string> title;
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::optional<std::int64_t> durationSeconds;
    std::optional<std::vector<std::string>> attendees;
    std::optional<std::string> engagementId;

    static base::expected<MeetingProps, DecodeError> decode(std::string_view props_json);
};

// Properties of "invoice" nodes of the invoicing app.
struct InvoiceProps {
    std::optional<std::string> number;
    std::optional<std::string> state;
    std::optional<std::int64_t> netCents;
    std::optional<std::int64_t> grossCents;
    std::optional<std::string> currencyCode;
    std::optional<std::string> orgId;
    std::optional<std::string> engagementId;
    std::optional<std::string> issueDate;
    std::optional<std::string> deliveryStart;
    std::optional<std::string> deliveryEnd;

    static base::expected<InvoiceProps, DecodeError> decode(std::string_view props_json);
};

// Properties of "call" nodes of the contacts app.
struct CallProps {
    std::optional<std::string> title;
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::optional<std::int64_t> durationSeconds;
    std::optional<std::string> roomId;
    std::optional<std::string> engagementId;
    std::optional<std::vector<std::string>> participants;

    static base::expected<CallProps, DecodeError> decode(std::string_view props_json);
};

// Properties of "task" and "decision" nodes of the meetings app.
struct TaskProps {
    std::string text;
    bool done = false;
    bool archived = false;
    std::optional<std::string> assignee;
    std::optional<std::string> sourceQuote;
    std::optional<std::string> meetingURN;
    std::optional<std::int64_t> transcriptOffsetMs;

    static base::expected<TaskProps, DecodeError> decode(std::string_view props_json);
    // Decodes the node's propsJSON.
    static base::expected<TaskProps, DecodeError> parse(const GraphNode& node);
};

// The content of an app registration file in runtime/apps. Both keys are required texts; the list
// of the two texts (executable, then version) reads as the same record.
struct AppRegistration {
    std::string executable;
    std::string version;

    static base::expected<AppRegistration, DecodeError> decode(std::string_view text);
};

// Payload of "invoice.issued" and "invoice.canceled" events, read leniently.
struct InvoiceEventPayload {
    std::vector<std::string> entryURNs;
    std::string invoiceURN;
    std::string number;
    std::string orgURN;
    std::int64_t grossCents = 0;
    std::string currencyCode;
    std::optional<std::string> idempotencyKey;
    std::optional<std::string> stornoNumber;

    // Never fails: every key that is missing or of another type takes its fallback.
    static InvoiceEventPayload parse(std::string_view payload_json);
};

// An instant read from a graph timestamp text: an RFC 3339 date-time with offset, or decimal
// seconds since the Unix epoch. Blank, unreadable or out-of-range text gives none.
std::optional<GraphTime> parse_graph_timestamp(const std::optional<std::string>& text);

// RFC 3339 date-time with offset ("T", "t" or a space between date and time; "Z", "z" or
// "+hh:mm"/"-hh:mm"), converted to UTC. Anything else gives none.
std::optional<GraphTime> parse_rfc3339(std::string_view text);

}  // namespace rerud::graph
