#include "transfer.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include <rerud/base/shared_library.hpp>

#include "ascii.hpp"
#include "switch_state.hpp"

namespace rerud::support::net::detail {

using rerud::base::expected;
using rerud::base::unexpected;

namespace {

// libcurl, opened by the first request rather than at program start.
#define RERUD_CURL_FUNCTIONS(X)            \
    X(global_init, curl_global_init)       \
    X(version_info, curl_version_info)     \
    X(easy_init, curl_easy_init)           \
    X(easy_setopt, curl_easy_setopt)       \
    X(easy_perform, curl_easy_perform)     \
    X(easy_cleanup, curl_easy_cleanup)     \
    X(easy_strerror, curl_easy_strerror)   \
    X(slist_append, curl_slist_append)     \
    X(slist_free_all, curl_slist_free_all)

struct CurlFunctions {
    RERUD_CURL_FUNCTIONS(RERUD_LIBRARY_FIELD)

    static expected<CurlFunctions, std::string> load() {
        const auto library = RERUD_TRY(rerud::base::SharedLibrary::open("libcurl.so.4"));
        CurlFunctions table;
        RERUD_CURL_FUNCTIONS(RERUD_LIBRARY_BIND)
        return table;
    }
};
#undef RERUD_CURL_FUNCTIONS

// The functions once start_http_layer() has succeeded; nothing below runs before that.
const CurlFunctions& curl() { return *rerud::base::load_once<CurlFunctions>(); }

// curl_easy_setopt reads its value as a long, a curl_off_t or a pointer, by the option.
template <class Value>
void set_option(CURL* h, CURLoption option, Value value) {
    static_assert(std::is_same_v<Value, long> || std::is_same_v<Value, curl_off_t> || std::is_pointer_v<Value>);
    (void)curl().easy_setopt(h, option, value);
}

struct EasyDeleter {
    void operator()(CURL* h) const noexcept { curl().easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const noexcept { curl().slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

bool append(List& list, const std::string& line) {
    curl_slist* next = curl().slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)list.release();
    list.reset(next);
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// What the callbacks of one transfer share.
struct State {
    const Hop* hop = nullptr;
    HopResult result;
    bool sink_started = false;
    bool body_capped = false;     // reading stopped at the cap of a body nobody keeps
    bool body_too_large = false;  // a sink's cap was passed
    bool sink_refused = false;
    bool idle_timed_out = false;
    // Bytes of the response seen so far and when the count last moved, for the idle time-out.
    std::uint64_t seen_bytes = 0;
    std::uint64_t idle_seen = 0;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();

    bool keeps_body() const {
        return hop->final_body_to_sink && hop->request->sink != nullptr &&
               !(is_redirect_status(result.status) && result.location);
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& st = *static_cast<State*>(user);
    const std::string_view line(data, size * count);
    st.seen_bytes += line.size();
    if (line.starts_with("HTTP/")) {
        // A new response head (an interim 1xx, then the final one): start over.
        st.result = HopResult{};
        const std::size_t sp = line.find(' ');
        if (sp != std::string_view::npos && line.size() >= sp + 4) {
            unsigned code = 0;
            std::from_chars(line.data() + sp + 1, line.data() + sp + 4, code);
            st.result.status = static_cast<std::uint16_t>(code);
        }
        return size * count;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        // The blank line that ends a final head: a request that wants no body ends here, and
        // the response stands as it is.
        const Request& req = *st.hop->request;
        if (req.stop_at_head && req.sink == nullptr && st.result.status >= 200 && trim(line).empty()) {
            st.body_capped = true;
            return 0;
        }
        return size * count;
    }
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    st.result.headers.push_back({std::string(name), std::string(value)});
    if (ascii::equal_ignoring_case(name, "Location")) st.result.location = std::string(value);
    if (ascii::equal_ignoring_case(name, "Content-Length")) {
        // Digits, after an optional "+" (as the HTTP layer itself reads it).
        const std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
        std::uint64_t n = 0;
        const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (!digits.empty() && ec == std::errc() && p == digits.data() + digits.size()) st.result.content_length = n;
    }
    return size * count;
}

bool start_sink(State& st) {
    if (st.sink_started) return true;
    st.sink_started = true;
    const Request& req = *st.hop->request;
    // The sink sees the status first: an answer it refuses (an error page, say) is refused as
    // such, whatever length it declares.
    if (!req.sink->begin(st.result.status, st.result.content_length)) {
        st.sink_refused = true;
        return false;
    }
    if (st.result.content_length && *st.result.content_length > req.max_body_bytes) {
        st.body_too_large = true;
        return false;
    }
    return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& st = *static_cast<State*>(user);
    const std::size_t n = size * count;
    st.seen_bytes += n;
    const Request& req = *st.hop->request;
    if (!st.keeps_body()) {
        const std::uint64_t limit = std::min<std::uint64_t>(req.max_body_bytes, kDiscardedBodyLimit);
        if (st.result.body_bytes + n > limit) {
            st.body_capped = true;
            return 0;
        }
        st.result.body_bytes += n;
        return n;
    }
    if (!start_sink(st)) return 0;
    if (st.result.body_bytes + n > req.max_body_bytes) {
        st.body_too_large = true;
        return 0;
    }
    if (!req.sink->write(std::string_view(data, n))) {
        st.sink_refused = true;
        return 0;
    }
    st.result.body_bytes += n;
    if (req.progress) req.progress(st.result.body_bytes, st.result.content_length);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& st = *static_cast<State*>(user);
    const Request& req = *st.hop->request;
    if (req.stop.stop_requested()) return 1;
    if (req.idle_timeout.count() > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (st.seen_bytes != st.idle_seen) {
            st.idle_seen = st.seen_bytes;
            st.last_activity = now;
        } else if (now - st.last_activity >= req.idle_timeout) {
            st.idle_timed_out = true;
            return 1;
        }
    }
    return 0;
}

// Every socket the transfer opens must go to one of the hop's addresses. Through a proxy the
// socket goes to the proxy, which connects on our behalf.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    const auto& st = *static_cast<State*>(user);
    if (st.hop->proxy) return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    std::optional<IpAddress> ip;
    if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
        ip = IpAddress::v4(ntohl(in->sin_addr.s_addr));
    } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, 16);
        ip = IpAddress::v6(bytes);
    }
    const auto& allowed = st.hop->addresses;
    if (!ip || std::find(allowed.begin(), allowed.end(), *ip) == allowed.end()) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

Error from_curl(CURLcode code, const State& st) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return Error::timeout();
        case CURLE_ABORTED_BY_CALLBACK: return Error::cancelled();
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_USE_SSL_FAILED:
            return Error{Error::Kind::connect, curl().easy_strerror(code)};
        case CURLE_WRITE_ERROR:
            if (st.body_too_large) return Error::body_too_large();
            if (st.sink_refused) return Error::cancelled();
            return Error{Error::Kind::other, curl().easy_strerror(code)};
        default: return Error{Error::Kind::other, curl().easy_strerror(code)};
    }
}

}  // namespace

bool is_redirect_status(std::uint16_t status) noexcept {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> start_http_layer() {
    static std::once_flag once;
    static std::optional<std::string> failure;
    std::call_once(once, [] {
        const auto& loaded = rerud::base::load_once<CurlFunctions>();
        if (!loaded) {
            failure = "HTTP client could not start: " + loaded.error();
            return;
        }
        const CURLcode rc = curl().global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK) {
            failure = std::string("HTTP client could not start: ") + curl().easy_strerror(rc);
            return;
        }
        const curl_version_info_data* info = curl().version_info(CURLVERSION_NOW);
        if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
            failure = "HTTP client could not start: no TLS support";
        }
    });
    return failure;
}

expected<HopResult, Error> transfer(const Hop& hop) {
    const Request& req = *hop.request;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(hop.deadline -
                                                                                 std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return unexpected(Error::timeout());
    if (auto failure = start_http_layer()) return unexpected(Error{Error::Kind::other, std::move(*failure)});

    Easy easy(curl().easy_init());
    if (!easy) return unexpected(Error{Error::Kind::other, "HTTP client could not start a transfer"});
    CURL* h = easy.get();
    State st;
    st.hop = &hop;

    List headers;
    for (const auto& header : hop.headers) {
        if (!append(headers, header.name + ": " + header.value)) {
            return unexpected(Error{Error::Kind::other, "out of memory"});
        }
    }
    // No "Expect: 100-continue" round trip before a body.
    if (!append(headers, "Expect:")) return unexpected(Error{Error::Kind::other, "out of memory"});

    // The connection is pinned to the checked addresses: the host name is never looked up again.
    List resolve;
    if (!hop.proxy && !hop.url.ip()) {
        std::string line = hop.url.host() + ":" + std::to_string(hop.url.port_or_default().value_or(443)) + ":";
        for (std::size_t i = 0; i < hop.addresses.size(); ++i) {
            const auto& a = hop.addresses[i];
            if (i > 0) line += ",";
            line += a.is_v4() ? a.to_string() : "[" + a.to_string() + "]";
        }
        if (!append(resolve, line)) return unexpected(Error{Error::Kind::other, "out of memory"});
    }

    const std::string target = hop.url.request_target();
    set_option(h, CURLOPT_URL, target.c_str());
    set_option(h, CURLOPT_PROTOCOLS_STR, "https");
    set_option(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set_option(h, CURLOPT_FOLLOWLOCATION, 0L);
    if (hop.proxy) {
        set_option(h, CURLOPT_PROXY, hop.proxy->url.c_str());
        if (hop.proxy->port) set_option(h, CURLOPT_PROXYPORT, static_cast<long>(*hop.proxy->port));
        // Set even when empty, so that curl does not read no_proxy from the environment.
        set_option(h, CURLOPT_NOPROXY, hop.proxy->no_proxy.c_str());
        set_option(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
        // The proxy's answer to CONNECT is no head of ours: a request that ends at its head
        // would end there, before anything reached the destination.
        set_option(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    } else {
        set_option(h, CURLOPT_PROXY, "");
        set_option(h, CURLOPT_NOPROXY, "*");
    }
    set_option(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set_option(h, CURLOPT_SSL_VERIFYHOST, 2L);
    set_option(h, CURLOPT_NOSIGNAL, 1L);
    set_option(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    set_option(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining.count()));
    if (resolve) set_option(h, CURLOPT_RESOLVE, resolve.get());
    set_option(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    set_option(h, CURLOPT_OPENSOCKETDATA, &st);
    set_option(h, CURLOPT_HEADERFUNCTION, on_header);
    set_option(h, CURLOPT_HEADERDATA, &st);
    set_option(h, CURLOPT_WRITEFUNCTION, on_body);
    set_option(h, CURLOPT_WRITEDATA, &st);
    set_option(h, CURLOPT_NOPROGRESS, 0L);
    set_option(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    set_option(h, CURLOPT_XFERINFODATA, &st);
    set_option(h, CURLOPT_HTTPHEADER, headers.get());
    const auto ca_file = test_switch::detail::ca_file();
    if (ca_file) set_option(h, CURLOPT_CAINFO, ca_file->c_str());

    if (hop.method == "GET") {
        set_option(h, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
        set_option(h, CURLOPT_NOBODY, 1L);
    } else {
        if (hop.method != "POST") set_option(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        set_option(h, CURLOPT_POST, 1L);
        set_option(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
        set_option(h, CURLOPT_POSTFIELDS, hop.body->data());
    }

    const CURLcode rc = curl().easy_perform(h);
    if (rc == CURLE_WRITE_ERROR && st.body_capped) {
        // A body nobody keeps was read up to its cap: the response itself stands.
    } else if (rc != CURLE_OK) {
        if (rc == CURLE_ABORTED_BY_CALLBACK && st.idle_timed_out) return unexpected(Error::timeout());
        if (rc == CURLE_ABORTED_BY_CALLBACK && !req.stop.stop_requested()) {
            return unexpected(Error{Error::Kind::other, curl().easy_strerror(rc)});
        }
        return unexpected(from_curl(rc, st));
    }
    if (st.keeps_body() && !start_sink(st)) {
        return unexpected(st.body_too_large ? Error::body_too_large() : Error::cancelled());
    }
    return std::move(st.result);
}

}  // namespace rerud::support::net::detail
