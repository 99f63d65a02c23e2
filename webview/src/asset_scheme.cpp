// The asset scheme in the web views: the program's documents are served from the embedded
// table, off the main thread, with the headers that keep pages from sniffing or caching them.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <libsoup/soup.h>

#include "application_impl.hpp"
#include "view_glue.hpp"

namespace rure::webview {

namespace detail {

bool is_local_uri(const char* uri) {
    if (uri == nullptr) return false;
    // Only the scheme and the authority decide. They are compared as written: a parser of the
    // whole address refuses one whose path, query or fragment holds a '%' that begins no
    // escape, which WebKit keeps as it is, and would turn the program's own documents away.
    const std::string_view text(uri);
    const std::string_view scheme = kAssetScheme;
    if (text.size() < scheme.size() + 3) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (g_ascii_tolower(text[i]) != scheme[i]) return false;
    }
    std::string_view rest = text.substr(scheme.size());
    if (!rest.starts_with("://")) return false;
    rest.remove_prefix(3);
    // Exactly the host: no user information before it, no port after it.
    if (!rest.starts_with(kAssetHost)) return false;
    rest.remove_prefix(kAssetHost.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace detail

std::string asset_url(std::string_view path_and_query) {
    std::string out = std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/";
    if (!path_and_query.empty() && path_and_query.front() == '/') path_and_query.remove_prefix(1);
    out += path_and_query;
    return out;
}

namespace {

void finish_asset_request(WebKitURISchemeRequest* request, const AssetResponse& r) {
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (r.csp) soup_message_headers_append(headers, "Content-Security-Policy", r.csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void detail::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Application::Impl*>(data);
    if (!is_local_uri(webkit_uri_scheme_request_get_uri(request)) || !impl->server) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string path_text = path != nullptr ? path : "";
    g_object_ref(request);
    const auto asked = std::chrono::steady_clock::now();
    impl->spawn([impl, request, path_text, asked] {
        auto response = std::make_shared<AssetResponse>(impl->server->respond(path_text));
        impl->post([request, response, path_text, asked] {
            finish_asset_request(request, *response);
            g_object_unref(request);
            // When a page asks for what, and how long the answer took (read in start-up traces).
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
            logger()->debug("asset {}: {} bytes in {} ms", path_text, response->body.size(), ms);
        });
    });
}

}  // namespace rure::webview
