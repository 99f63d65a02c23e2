#include <rerud/remote/listener/announce.hpp>

#include <array>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <rerud/base/log.hpp>
#include <rerud/base/shared_library.hpp>
#include <rerud/remote/hex.hpp>
#include <rerud/remote/noise.hpp>

namespace rerud::remote::listener {
namespace {

// avahi's client and common libraries, opened by the first announcement rather than at program
// start.
#define RERUD_AVAHI_COMMON_FUNCTIONS(X)               \
    X(strerror, avahi_strerror)                       \
    X(threaded_poll_new, avahi_threaded_poll_new)     \
    X(threaded_poll_get, avahi_threaded_poll_get)     \
    X(threaded_poll_start, avahi_threaded_poll_start) \
    X(threaded_poll_stop, avahi_threaded_poll_stop)   \
    X(threaded_poll_free, avahi_threaded_poll_free)   \
    X(string_list_new, avahi_string_list_new)         \
    X(string_list_add, avahi_string_list_add)         \
    X(string_list_free, avahi_string_list_free)
#define RERUD_AVAHI_CLIENT_FUNCTIONS(X)                                     \
    X(client_new, avahi_client_new)                                         \
    X(client_errno, avahi_client_errno)                                     \
    X(client_free, avahi_client_free)                                       \
    X(entry_group_new, avahi_entry_group_new)                               \
    X(entry_group_get_client, avahi_entry_group_get_client)                 \
    X(entry_group_add_service_strlst, avahi_entry_group_add_service_strlst) \
    X(entry_group_commit, avahi_entry_group_commit)                         \
    X(entry_group_free, avahi_entry_group_free)

struct AvahiFunctions {
    RERUD_AVAHI_COMMON_FUNCTIONS(RERUD_LIBRARY_FIELD)
    RERUD_AVAHI_CLIENT_FUNCTIONS(RERUD_LIBRARY_FIELD)

    static base::expected<AvahiFunctions, std::string> load() {
        const auto common = RERUD_TRY(base::SharedLibrary::open("libavahi-common.so.3"));
        const auto client = RERUD_TRY(base::SharedLibrary::open("libavahi-client.so.3"));
        AvahiFunctions table;
        {
            const auto& library = common;
            RERUD_AVAHI_COMMON_FUNCTIONS(RERUD_LIBRARY_BIND)
        }
        {
            const auto& library = client;
            RERUD_AVAHI_CLIENT_FUNCTIONS(RERUD_LIBRARY_BIND)
        }
        return table;
    }
};
#undef RERUD_AVAHI_COMMON_FUNCTIONS
#undef RERUD_AVAHI_CLIENT_FUNCTIONS

// The functions once announce() has opened them; nothing below runs before that.
const AvahiFunctions& avahi() { return *base::load_once<AvahiFunctions>(); }

std::shared_ptr<spdlog::logger> announce_log() { return base::log::get("rerud_remote::listener"); }

std::string avahi_error_text(int error) { return avahi().strerror(error); }

void announce_client_changed(AvahiClient* client, AvahiClientState state, void* /*userdata*/) {
    if (state == AVAHI_CLIENT_FAILURE) {
        announce_log()->warn("companion listener: local network announcement lost: {}",
                             avahi_error_text(avahi().client_errno(client)));
    }
}

void announce_group_changed(AvahiEntryGroup* group, AvahiEntryGroupState state, void* /*userdata*/) {
    if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) {
        AvahiClient* client = avahi().entry_group_get_client(group);
        announce_log()->warn("companion listener: local network announcement refused: {}",
                             state == AVAHI_ENTRY_GROUP_COLLISION
                                 ? std::string("name collision")
                                 : avahi_error_text(avahi().client_errno(client)));
    }
}

}  // namespace

struct ServiceAnnouncement::Daemon {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    bool running = false;

    Daemon() = default;
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    ~Daemon() {
        // The daemon's thread first, so that nothing runs beside the teardown; freeing the group
        // withdraws the service, then the connection closes.
        if (running) avahi().threaded_poll_stop(poll);
        if (group != nullptr) avahi().entry_group_free(group);
        if (client != nullptr) avahi().client_free(client);
        if (poll != nullptr) avahi().threaded_poll_free(poll);
    }
};

ServiceAnnouncement::ServiceAnnouncement(std::string instance, std::unique_ptr<Daemon> daemon)
    : instance_(std::move(instance)), daemon_(std::move(daemon)) {}

ServiceAnnouncement::~ServiceAnnouncement() = default;

std::string ServiceAnnouncement::full_name() const {
    return instance_ + "." + std::string(kServiceType) + ".local.";
}

base::expected<std::unique_ptr<ServiceAnnouncement>, std::string> announce(companion::RemoteApp app,
                                                                           std::uint16_t port) {
    RERUD_TRY(base::available<AvahiFunctions>());
    auto daemon = std::make_unique<ServiceAnnouncement::Daemon>();
    daemon->poll = avahi().threaded_poll_new();
    if (daemon->poll == nullptr) return base::unexpected(avahi_error_text(AVAHI_ERR_NO_MEMORY));
    int error = 0;
    daemon->client = avahi().client_new(avahi().threaded_poll_get(daemon->poll), static_cast<AvahiClientFlags>(0),
                                      announce_client_changed, nullptr, &error);
    if (daemon->client == nullptr) return base::unexpected(avahi_error_text(error));

    std::array<std::uint8_t, 4> suffix{};
    noise::random_bytes(suffix);
    const std::string app_text(companion::app_name(app));
    std::string instance = "rerud-" + app_text + "-" + hex_lower(suffix);

    daemon->group = avahi().entry_group_new(daemon->client, announce_group_changed, nullptr);
    if (daemon->group == nullptr) return base::unexpected(avahi_error_text(avahi().client_errno(daemon->client)));
    // The list is sent from its head: the last one added goes first.
    const std::string app_property = "app=" + app_text;
    AvahiStringList* txt = avahi().string_list_new(app_property.c_str(), nullptr);
    txt = avahi().string_list_add(txt, "v=1");
    const std::string type(kServiceType);
    const int added = avahi().entry_group_add_service_strlst(daemon->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                           static_cast<AvahiPublishFlags>(0), instance.c_str(),
                                                           type.c_str(), nullptr, nullptr, port, txt);
    avahi().string_list_free(txt);
    if (added < 0) return base::unexpected(avahi_error_text(added));
    if (const int committed = avahi().entry_group_commit(daemon->group); committed < 0) {
        return base::unexpected(avahi_error_text(committed));
    }
    if (avahi().threaded_poll_start(daemon->poll) < 0) return base::unexpected(avahi_error_text(AVAHI_ERR_FAILURE));
    daemon->running = true;
    return std::make_unique<ServiceAnnouncement>(std::move(instance), std::move(daemon));
}

base::expected<void, std::string> open_announce_library() { return base::available<AvahiFunctions>(); }

}  // namespace rerud::remote::listener
