// The texts the server hands to AI clients: the instructions of "initialize" and the tool
// catalogue. Clients read them to pick tools, so they are kept byte for byte.
#include "server/tool_texts.hpp"

namespace rerud::mcp::server {

// Joined by line feeds, no line feed after the last line.
const std::array<std::string_view, 48> kInstructionLines = {
    R"rr(rerud is a personal work suite. Rure (app "rure") does TIME-TRACKING / Zeiterfassung: billable work time on projects via running timers and manual entries — NOT a countdown, alarm or pomodoro app. riri holds meetings/transcripts; zuruz holds invoices, offers, receipts and fixed assets.)rr",
    R"rr()rr",
    R"rr(Route suite requests directly:)rr",
    R"rr(• riri / meetings: for "letzten Meetings", "recent meetings" or a meeting list,)rr",
    R"rr(call list_nodes with node_type "meeting". For the latest single meeting's)rr",
    R"rr(transcript, summary or action items, call get_meeting_transcript without uuid.)rr",
    R"rr(For open tasks / action items ("offene Aufgaben") across meetings call list_nodes with)rr",
    R"rr(node_type "task" and keep props.done == false; "decision" for decisions (Entscheidungen).)rr",
    R"rr(Each links to its meeting over the edge raised_in.)rr",
    R"rr(• Rure / rure / Zeiterfassung / timetracking: call list_nodes with node_type)rr",
    R"rr("timeentry" for tracked time; call list_projects first for "Zeit für ein Projekt")rr",
    R"rr(or a project's time, then filter/search by its name. Use get_engagement_summary)rr",
    R"rr(for unbilled project time.)rr",
    R"rr(• zuruz / Rechnungen / invoices: call list_nodes with node_type "invoice"; Angebote /)rr",
    R"rr(offers: "offer"; Belege / Ausgaben / receipts / expenses: "expense"; Anlagen / AfA /)rr",
    R"rr(fixed assets: "asset". Use search or traverse to relate an invoice to a client or project.)rr",
    R"rr(• Zar / zar (video calls): list_nodes with node_type "contact" for its saved contacts (name)rr",
    R"rr(only) and "call" for past calls (time, duration, participants' names).)rr",
    R"rr(• rerud without a specific app or data type: ask which app/data is intended before)rr",
    R"rr(searching the shared graph.)rr",
    R"rr()rr",
    R"rr(Privacy: riri transcripts may contain confidential personal or business information;)rr",
    R"rr(riri task and decision nodes carry the task text, the assignee's name and a quote from the)rr",
    R"rr(meeting, so they need the same confirmation as transcripts; zuruz invoices, offers, receipts and assets contain financial data.)rr",
    R"rr(Zar contact names and call participants are personal data: only list or search them when the)rr",
    R"rr(user asked for them. Do not call sensitive tools unless the)rr",
    R"rr(user explicitly requested that data. If the request is vague or broad, ask first. Only)rr",
    R"rr(then pass sensitive_data_confirmed: true. The flag alone releases nothing: zuruz financial)rr",
    R"rr(data and riri meeting content are shown only when the user switched on)rr",
    R"rr("Share content with AI assistants" in that app's settings (MCP section) or allows it when)rr",
    R"rr(this client asks them; otherwise they stay redacted or the tool explains how the user can)rr",
    R"rr(allow it. Tool results enter the invoking AI client's context.)rr",
    R"rr()rr",
    R"rr(Writes: the server reads the local suite data; invoke_action and setup_tracking write.)rr",
    R"rr(invoke_action runs an action that changes data only after the user confirmed it (this client)rr",
    R"rr(asks them, or the owning app asks in its own window); read-only actions run directly. A)rr",
    R"rr(refusal means nothing was done: tell the user, do not retry. setup_tracking writes only into)rr",
    R"rr(a folder the user confirms or one of this client's workspace roots.)rr",
    R"rr()rr",
    R"rr(Meeting nodes from search/get_node/list_nodes only carry title/time/attendees — for the actual transcript text or the AI summary of a riri meeting, call get_meeting_transcript (omit `uuid` for the most recent meeting).)rr",
    R"rr()rr",
    R"rr(Two DIFFERENT Rure requests — do not confuse them:)rr",
    R"rr(• SET UP / LINK a folder for automatic tracking ("set up rure here", "link this repo", "track this folder in Rure") → call setup_tracking with the absolute `directory`. It writes a .rure file + Claude Code hooks ONCE and does NOT start a timer. Pick the project via list_projects (which shows each project's client); pass `client` to disambiguate same-named projects.)rr",
    R"rr(• START a timer NOW → invoke_action "rure.quickTrack" {"projectName":"<name>"} (case-insensitive, partial ok). If a timer is already running, quickTrack returns a warning instead of starting — relay it, ask whether to replace the running timer or run in parallel, then retry with {"mode":"replace"} or {"mode":"parallel"}.)rr",
    R"rr()rr",
    R"rr(Use list_projects to see trackable projects (with their client) and list_actions for every action's schema.)rr",
    R"rr()rr",
    R"rr(Actions that record or dictate (riri), knock at or open a chat with a Zar contact, or join a Zar room are listed with mcpInvocable: false. Only the user can start them, in the rerud apps; invoke_action refuses them. Do not try: tell the user they can start it from the app or its Ctrl/Cmd+K palette.)rr",
};

constexpr PropertyText k_search_props[] = {
    {"query", "string", R"rr(Search term(s).)rr"},
    {"limit", "integer", R"rr(Max results (default 30).)rr"},
    {"sensitive_data_confirmed", "boolean", R"rr(True only when the user explicitly requested that sensitive data: invoice, offer, expense and asset nodes then include amounts (subtitle, props); riri task and decision nodes are then searched too, with their text, assignee and meeting quote.)rr"},
};

constexpr PropertyText k_get_node_props[] = {
    {"urn", "string", R"rr(Node URN, e.g. rerud:riri/meeting/<uuid>.)rr"},
    {"sensitive_data_confirmed", "boolean", R"rr(True only when the user explicitly requested that sensitive data: invoice, offer, expense and asset nodes then include amounts (subtitle, props); riri task and decision nodes their text, assignee and meeting quote.)rr"},
};

constexpr PropertyText k_traverse_props[] = {
    {"from", "string", R"rr(Start node URN.)rr"},
    {"edge_types", "array", R"rr(e.g. ["tracked_as","for","raised_in"] (raised_in: riri task/decision → its meeting); empty = all.)rr"},
    {"depth", "integer", R"rr(Hops (default 2).)rr"},
    {"sensitive_data_confirmed", "boolean", R"rr(True only when the user explicitly requested that sensitive data: invoice, offer, expense and asset nodes then include amounts (subtitle, props); riri task and decision nodes their text, assignee and meeting quote.)rr"},
};

constexpr PropertyText k_list_projects_props[] = {
    {"active_only", "boolean", R"rr(Only active projects (default true).)rr"},
    {"sensitive_data_confirmed", "boolean", R"rr(True only when the user explicitly requested rates and amounts: hourly rates and billed amounts are then included when the user also allowed it (Rure's "Share content with AI assistants" switch, or the client asks them).)rr"},
};

constexpr PropertyText k_list_actions_props[] = {
    {"app", "string", R"rr(Filter by app: riri | rure | zuruz.)rr"},
};

constexpr PropertyText k_invoke_action_props[] = {
    {"action_id", "string", R"rr(Action id from list_actions, e.g. rure.startTimer.)rr"},
    {"params", "object", R"rr(Parameters per the action's paramSchema (see list_actions).)rr"},
};

constexpr PropertyText k_get_meeting_transcript_props[] = {
    {"uuid", "string", R"rr(Meeting UUID, or full URN rerud:riri/meeting/<uuid> (e.g. from search/list_nodes). Omit for the most recent meeting.)rr"},
    {"sensitive_data_confirmed", "boolean", R"rr(Required true: the user explicitly requested this sensitive transcript, summary or action items.)rr"},
};

constexpr PropertyText k_list_nodes_props[] = {
    {"node_type", "string", R"rr(meeting | timeentry | invoice | offer | expense | asset | contact | call | task | decision)rr"},
    {"limit", "integer", R"rr(Max results (default 200).)rr"},
    {"sensitive_data_confirmed", "boolean", R"rr(Required true for invoice, offer, expense and asset (financial data) and for task and decision (meeting content): the user explicitly requested that sensitive data.)rr"},
};

constexpr PropertyText k_get_engagement_summary_props[] = {
    {"sensitive_data_confirmed", "boolean", R"rr(True only when the user explicitly requested rates and amounts: hourly rates and billed amounts are then included when the user also allowed it (Rure's "Share content with AI assistants" switch, or the client asks them).)rr"},
};

constexpr PropertyText k_setup_tracking_props[] = {
    {"project", "string", R"rr(Exact Rure project name to track this folder's sessions on (see list_projects).)rr"},
    {"client", "string", R"rr(Optional Rure client name. When given, the project is resolved under this client (disambiguates same-named projects). See list_projects for client/project pairs.)rr"},
    {"directory", "string", R"rr(REQUIRED in practice: the absolute path of the project folder to set up (e.g. the repo root you're working in). Falls back to the MCP server's current working directory, which is usually wrong — always pass this explicitly.)rr"},
};

const std::array<ToolText, 10> kToolTexts = {{
    {"search",
     R"rr(Full-text search across the whole rerud graph (riri meetings, Rure/rure time entries and zuruz invoices, offers, receipts, assets). Use for a general rerud request or to find a project, client, meeting or invoice by name. Returns matching nodes with URN, title and type. Invoice, offer, expense and asset nodes show only URN, type and title unless sensitive_data_confirmed is true and the user allowed it (zuruz's "Share content with AI assistants" switch, or the client asks them); riri task and decision nodes are not searched at all without that (riri's switch).)rr",
     k_search_props, "query"},
    {"get_node",
     R"rr(Returns a node and its direct neighbours (both edge directions). URN form: rerud:<app>/<type>/<id>. Invoice, offer, expense and asset nodes show only URN, type and title, riri task and decision nodes only URN and type, unless sensitive_data_confirmed is true and the user allowed it (the app's "Share content with AI assistants" switch, or the client asks them).)rr",
     k_get_node_props, "urn"},
    {"traverse",
     R"rr(Breadth-first walk from a node over given edge types (empty = all) up to a depth. Invoice, offer, expense and asset nodes show only URN, type and title, riri task and decision nodes only URN and type, unless sensitive_data_confirmed is true and the user allowed it (the app's "Share content with AI assistants" switch, or the client asks them).)rr",
     k_traverse_props, "from"},
    {"list_projects",
     R"rr(Lists the projects you track time on — the shared Client>Project structure (engagements) maintained by Rure. Use first for German requests such as "Zeit für ein Projekt", "Zeiterfassung für <Projekt>" or English "time for project": id, name, client (the org the project belongs to, when set), hourly rate, status. Use the client to disambiguate same-named projects (pass it to setup_tracking), to resolve a project name to its id, or pass the name straight to rure.quickTrack.)rr",
     k_list_projects_props, {}},
    {"list_actions",
     R"rr(Lists app-provided actions registered in the graph, each with a description and parameter schema. Includes Rure TIME-TRACKING / Zeiterfassung actions (start/stop a work-time timer, add/edit entries) — not countdowns or pomodoros. Execute one via invoke_action, except those with mcpInvocable: false (recording, dictation, knocking at or chatting with a contact, joining a room): only the user can start those, in the rerud apps.)rr",
     k_list_actions_props, {}},
    {"invoke_action",
     R"rr(Executes a registered app action — most commonly Rure TIME-TRACKING / Zeiterfassung: start/stop a work-time timer or add/edit a time entry (NOT a countdown or pomodoro). To start tracking by project name use action_id "rure.quickTrack" with {"projectName":"<name>"}. Only actions listed by list_actions are allowed, and never one with mcpInvocable: false (recording, dictation, knocking at or chatting with a contact, joining a room — the user starts those in the apps; such a call is refused and starts nothing). An action that changes data runs only after the USER confirmed it: this client asks them (MCP elicitation), or the owning app asks in its own window ({queued} until they answer); without either the call is refused and nothing is done. Read-only actions run directly. The MCP enqueues the request and the owning app runs it in-process. Returns {ok,result} on success, {ok:false,error} on failure (e.g. an unknown/ambiguous project name, with candidates), {error} for a refused action, or {queued} if the app did not respond in time (a request the app does not take up within 2 minutes expires unrun).)rr",
     k_invoke_action_props, "action_id"},
    {"get_meeting_transcript",
     R"rr(SENSITIVE: Full detail for a riri meeting, read directly from riri's local database: complete transcript (every segment with speaker label and timing), the latest AI summary (markdown), action items and attendees. Results enter the invoking AI client's context. Only call after the user explicitly requested this meeting content; otherwise ask for confirmation. Set sensitive_data_confirmed: true only for that explicit request; the content is returned only when the user also allowed it (riri's "Share content with AI assistants" switch, or the client asks them). For "letztes Meeting", "latest meeting" or a request for the newest meeting's transcript, omit uuid. The graph (search/get_node/list_nodes) only carries title/time/attendees for meetings — it does NOT have transcript text or summary. Requires the riri app installed on this machine (reads its local riri.sqlite).)rr",
     k_get_meeting_transcript_props, {}},
    {"list_nodes",
     R"rr(Lists graph nodes of a given type across all rerud apps. Use node_type "meeting" for riri or "letzten Meetings"; "timeentry" for Rure/rure Zeiterfassung, timetracking or time spent; "invoice" for zuruz Rechnungen/invoices, "offer" for Angebote, "expense" for Belege/receipts/expenses, "asset" for Anlagen/fixed assets; "contact" for Zar contacts (names; personal data) and "call" for past Zar calls (participants' names; personal data); "task" for riri open tasks / action items (open = props.done false) and "decision" for riri decisions, each linked to its meeting by the edge raised_in. SENSITIVE for invoice, offer, expense and asset (financial data) and for task and decision (task text, assignee name, meeting quote): the data enters the invoking AI client's context, so only list them after the user explicitly requested them and pass sensitive_data_confirmed: true; they are returned only when the user also allowed it (the app's "Share content with AI assistants" switch, or the client asks them). Read-only. For billing readiness use get_engagement_summary.)rr",
     k_list_nodes_props, "node_type"},
    {"get_engagement_summary",
     R"rr(Billing readiness across all clients/projects: per engagement (engagementId, plus projectName and client when known) the billable, not-yet-invoiced minutes×rate that are READY to invoice, plus the leaks — entries missing a rate (rateMissing) or missing a client (unassigned). Use this to find billable time sitting unbilled. Read-only.)rr",
     k_get_engagement_summary_props, {}},
    {"setup_tracking",
     R"rr(Sets up automatic Rure TIME-TRACKING for a project folder: installs Claude Code hooks for five events (SessionStart, Stop, SessionEnd, PostToolUse, UserPromptSubmit) in the folder's .claude/settings.local.json and writes a .rure file mapping the folder to the named Rure project. After this, every Claude Code session in that folder is auto-tracked (a timer in Rure, a confirmation when the session ends), and at session start the hook tells the agent which Rure project the folder is tracked on. Requires the Rure app to be running. The project should already exist in Rure (see list_projects). ALWAYS pass `directory` as the absolute path of the project you are working in — do not rely on the default, which is the MCP server's own launch directory and is usually NOT the user's project. Optionally pass `client` to disambiguate when multiple projects share a name. Writes only into a folder the user confirms when the client asks them, or one inside the client's workspace roots; never the home folder, a system folder or through a symlink.)rr",
     k_setup_tracking_props, "project"},
}};

}  // namespace rerud::mcp::server
