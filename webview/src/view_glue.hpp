// What the GTK and WebKit files of the application share: the web views' signal handlers and
// the asset scheme's request handler, connected where windows and the web context are made.
#pragma once

#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "rure/webview/application.hpp"

namespace rure::webview::detail {

// Whether `uri` is a document of the asset scheme on its own host.
bool is_local_uri(const char* uri);

// The languages pages prefer, from the process's locale names most wanted first (as
// g_get_language_names() gives them): each as a language tag ("de_DE.UTF-8" is "de-DE"), once,
// up to the first "C" or "POSIX", which names the untranslated texts and no language.
std::vector<std::string> page_languages(const char* const* locale_names);

// Answers a request of the asset scheme off the main thread (`data`: the Application::Impl).
void on_asset_request(WebKitURISchemeRequest* request, gpointer data);

// A call from a page's bridge (`data`: its Window), dispatched as a command.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data);

// What a page may do beyond showing the program's documents (`data`: its Window): navigate,
// ask for permissions, open a context menu.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data);
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data);
void on_context_menu_dismissed(WebKitWebView*, gpointer data);

}  // namespace rure::webview::detail
