// The feedback and what's-new media commands: both talk to the suite's web services through
// the safe client and do their file work (log files, the media cache) on the blocking pool.
#include <cstdlib>
#include <mutex>
#include <span>

#include <rerud/base/home_folder.hpp>
#include <rerud/support/feedback.hpp>
#include <rerud/support/whats_new.hpp>
#include <rure/app/commands/blocking.hpp>
#include <rure/app/commands/feedback.hpp>
#include <rure/app/commands/update_bodies.hpp>
#include <rure/app/context/service_hosts.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/updater/signature.hpp>

#include "entries_update_bodies.hpp"
#include "frame.hpp"

namespace rure::app::commands {

namespace {

std::mutex& media_setup_mutex() {
    static std::mutex mutex;
    return mutex;
}

update_bodies::OutboundSetup& media_setup_slot() {
    static update_bodies::OutboundSetup setup = update_bodies::default_outbound_setup();
    return setup;
}

std::optional<std::filesystem::path> media_user_cache() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg);
    const auto home = update_bodies::home_folder();
    if (!home) return std::nullopt;
    return *home / ".cache";
}

}  // namespace

namespace update_bodies {

std::optional<std::filesystem::path> home_folder() { return rerud::base::home_folder(); }

OutboundSetup default_outbound_setup() {
    return OutboundSetup{std::string(context::feedback_base()), std::string(context::media_base()), home_folder,
                         media_user_cache};
}

void set_outbound_setup(OutboundSetup setup) {
    const std::lock_guard lock(media_setup_mutex());
    media_setup_slot() = std::move(setup);
}

OutboundSetup outbound_setup() {
    const std::lock_guard lock(media_setup_mutex());
    return media_setup_slot();
}

rerud::base::expected<std::filesystem::path, std::string> app_cache_folder(const OutboundSetup& setup,
                                                                           const std::string& identifier) {
    const auto cache = setup.user_cache ? setup.user_cache() : std::nullopt;
    if (!cache || identifier.empty()) return rerud::base::unexpected(std::string("unknown path"));
    return *cache / identifier;
}

std::string media_data_url(const std::string& file, const std::string& bytes) {
    const auto dot = file.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : file.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string type = "application/octet-stream";
    if (ext == "png") type = "image/png";
    else if (ext == "jpg" || ext == "jpeg") type = "image/jpeg";
    else if (ext == "gif") type = "image/gif";
    else if (ext == "webp") type = "image/webp";
    else if (ext == "mp4") type = "video/mp4";
    else if (ext == "webm") type = "video/webm";
    return "data:" + type + ";base64," +
           ::rure::updater::base64_encode(
               std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace update_bodies

namespace entries {

void send_feedback(Call& call) {
    auto kind = call.arg<std::string>(0);
    auto message = call.arg<std::string>(1);
    auto email = call.opt<std::string>(2);
    auto system = call.opt<std::string>(3);
    const bool include_logs = call.arg<bool>(4);
    run_blocking(
        call.state(),
        [kind = std::move(kind), message = std::move(message), email = std::move(email), system = std::move(system),
         include_logs](const StatePtr& state) -> BodyResult<void> {
            const auto setup = update_bodies::outbound_setup();
            std::optional<std::string> logs;
            if (include_logs) {
                const auto home = setup.home ? setup.home() : std::nullopt;
                logs = ::rerud::support::feedback::collect_logs(state->dirs().data_dir / "logs", home);
            }
            auto payload = feedback::send_feedback(kind, message, email, system, logs);
            if (!payload) return body_error(std::move(payload.error()));
            const auto url = ::rerud::support::feedback::feedback_url(setup.feedback_base);
            if (!url) return body_error("feedback not sent: invalid feedback address " + setup.feedback_base);
            auto sent = ::rerud::support::feedback::send(*payload, *url);
            if (!sent) return body_error(std::move(sent.error()));
            return {};
        },
        answer_later<void>(call));
}

void whats_new_media(Call& call) {
    auto version = call.arg<std::string>(0);
    auto file = call.arg<std::string>(1);
    const auto setup = update_bodies::outbound_setup();
    auto cache = update_bodies::app_cache_folder(setup, call.app().config().identifier);
    if (!cache) {
        call.answer(BodyResult<std::string>(body_error(std::move(cache.error()))));
        return;
    }
    const auto base = ::rerud::support::net::Url::parse(setup.media_base);
    if (!base) {
        call.answer(BodyResult<std::string>(body_error("media request failed: invalid media address " + setup.media_base)));
        return;
    }
    // The entry runs in the app context only; the state's blocking pool is the one of the
    // managed state, else a thread of its own.
    run_blocking(
        call.host().current_state(),
        [root = *cache / "whatsnew", base = *base, version = std::move(version),
         file = std::move(file)](const StatePtr&) -> BodyResult<std::string> {
            auto bytes = ::rerud::support::whats_new::fetch(root, "rure", version, file,
                                                         ::rerud::support::whats_new::MediaStore{base});
            if (!bytes) return body_error(std::move(bytes.error()));
            return update_bodies::media_data_url(file, *bytes);
        },
        answer_later<std::string>(call));
}

}  // namespace entries
}  // namespace rure::app::commands
