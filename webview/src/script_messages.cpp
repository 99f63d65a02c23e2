// Calls from a page's bridge: one JSON message per call, answered through the message's reply
// with {"ok":true,"value":…} or {"ok":false,"error":…}. A call counts as the program's own only
// when it carries its window's token and comes from a document of the asset scheme.
#include <memory>
#include <string>
#include <string_view>

#include "application_impl.hpp"
#include "rerud/base/json_nesting.hpp"
#include "view_glue.hpp"

namespace rure::webview {

namespace {

struct ReplyHandle {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ReplyHandle(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~ReplyHandle() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;
};

void send_reply(ReplyHandle& handle, bool ok, const Payload& answer) {
    const std::string_view head = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    std::string scratch;
    const std::string& body = answer.encoded(scratch);
    std::string text;
    text.reserve(head.size() + body.size() + 1);
    text.append(head).append(body).push_back('}');
    JSCValue* js = jsc_value_new_string(handle.context, text.c_str());
    webkit_script_message_reply_return_value(handle.reply, js);
    g_object_unref(js);
}

// How deep arrays and objects may nest in one message; a call needs a handful of levels. A
// message nested deeper is refused before it is parsed, so no page can exhaust the main
// thread's stack with one message.
constexpr std::size_t kMaxMessageDepth = 128;

}  // namespace

gboolean detail::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto handle = std::make_shared<ReplyHandle>(reply, jsc_value_get_context(value));
    auto send = [handle](bool ok, Payload answer) { send_reply(*handle, ok, answer); };
    if (!jsc_value_is_string(value)) {
        send(false, Payload{"malformed IPC message", std::nullopt});
        return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    Json message = ::rerud::base::json_nests_deeper_than(raw, kMaxMessageDepth) ? Json(Json::value_t::discarded)
                                                                               : Json::parse(raw, nullptr, false);
    g_free(raw);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        send(false, Payload{"malformed IPC message", std::nullopt});
        return TRUE;
    }
    const std::string command = message["cmd"].get<std::string>();
    // Arguments that are not an object hold no keys: the command sees every argument absent.
    Json args = Json::object();
    if (const auto given = message.find("args"); given != message.end()) args = std::move(*given);
    // The call must come from the bridge of this window, in a document the program served.
    ExecutionContext context = ExecutionContext::Remote;
    const auto token = message.find("token");
    const WebKitWebView* view = w->web_view();
    if (view != nullptr && token != message.end() && token->is_string() && token->get<std::string>() == w->token() &&
        is_local_uri(webkit_web_view_get_uri(const_cast<WebKitWebView*>(view)))) {
        context = ExecutionContext::Local;
    }
    w->application().impl().dispatch(w->label(), context, command, std::move(args), std::move(send));
    return TRUE;
}

}  // namespace rure::webview
