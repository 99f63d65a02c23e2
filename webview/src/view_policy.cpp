// What a page may do beyond showing the program's documents: it navigates only within the
// asset scheme (a link the user follows opens on the desktop instead), gets no permission it
// asks for, and keeps only the editing entries of its context menu.
#include <string>

#include "application_impl.hpp"
#include "rure/webview/plugins/opener.hpp"
#include "view_glue.hpp"

namespace rure::webview {

namespace {

bool is_asset_navigation(const char* uri) { return detail::is_local_uri(uri); }

}  // namespace

gboolean detail::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_asset_navigation(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    const std::string target = uri != nullptr ? uri : "";
    webkit_policy_decision_ignore(decision);
    // A link the user followed leaves the web view for the desktop's handler, within the
    // opener's allow-list.
    if (webkit_navigation_action_is_user_gesture(action) && !target.empty() && !is_asset_navigation(uri)) {
        const Scope* scope = w->application().config().access.global_scope("opener");
        const Scope fallback = opener::default_url_scope();
        auto opened = opener::open_url(target, scope != nullptr ? *scope : fallback);
        if (!opened) logger()->warn("link not opened: {}", opened.error());
    } else if (!target.empty() && target != "about:blank") {
        logger()->warn("navigation to {} blocked in window {}", target, w->label());
    }
    return TRUE;
}

gboolean detail::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean detail::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                 gpointer data) {
    auto* w = static_cast<Window*>(data);
    const bool dev = w->application().config().developer_tools;
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l != nullptr; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
            case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
                if (dev) break;
                webkit_context_menu_remove(menu, item);
                break;
            default:
                webkit_context_menu_remove(menu, item);
                break;
        }
    }
    g_list_free(items);
    // Separators have no action of their own and went with the rest; a menu left with nothing is
    // not shown at all.
    if (webkit_context_menu_get_n_items(menu) == 0) return TRUE;
    WindowEvent shown{WindowEvent::Kind::ContextMenuShown};
    w->application().impl().window_event(*w, shown);
    return FALSE;
}

void detail::on_context_menu_dismissed(WebKitWebView*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WindowEvent gone{WindowEvent::Kind::ContextMenuDismissed};
    w->application().impl().window_event(*w, gone);
}

}  // namespace rure::webview
