#include "rure/updater/commands.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "json_fields.hpp"
#include "rure/webview/access.hpp"
#include "rure/webview/channel.hpp"

namespace rure::updater {
namespace {

using Kind = UpdaterError::Kind;
using commands::Result;

struct CommandArgs {
    std::optional<std::vector<Header>> headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
    std::optional<std::string> target;
    std::optional<std::uint32_t> rid;
    std::optional<std::uint32_t> update_rid;
    std::optional<std::uint32_t> bytes_rid;
};

std::string args_error(std::string_view key, std::string_view command, std::string_view message) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

const Json* command_arg(const Json& args, std::string_view key) {
    const auto it = args.find(std::string(key));
    return it == args.end() || it->is_null() ? nullptr : &*it;
}

rerud::base::expected<std::optional<std::uint64_t>, std::string> command_unsigned(const Json& args, std::string_view key,
                                                                                std::string_view command,
                                                                                std::uint64_t max, const char* type) {
    const Json* v = command_arg(args, key);
    if (v == nullptr) return std::optional<std::uint64_t>{};
    if (v->is_number_integer() && !v->is_number_unsigned()) {
        return rerud::base::unexpected(
            args_error(key, command, fmt::format("invalid value: integer `{}`, expected {}", v->dump(), type)));
    }
    if (!v->is_number_unsigned()) {
        return rerud::base::unexpected(args_error(key, command, detail::json_invalid_type(*v, type)));
    }
    const auto n = v->get<std::uint64_t>();
    if (n > max) {
        return rerud::base::unexpected(
            args_error(key, command, fmt::format("invalid value: integer `{}`, expected {}", n, type)));
    }
    return std::optional<std::uint64_t>(n);
}

rerud::base::expected<std::optional<std::string>, std::string> command_string(const Json& args, std::string_view key,
                                                                             std::string_view command) {
    const Json* v = command_arg(args, key);
    if (v == nullptr) return std::optional<std::string>{};
    if (!v->is_string()) return rerud::base::unexpected(args_error(key, command, detail::json_invalid_type(*v, "a string")));
    return std::optional<std::string>(v->get<std::string>());
}

rerud::base::expected<std::uint32_t, std::string> command_rid(const Json& args, std::string_view key,
                                                              std::string_view command) {
    const auto n = RERUD_TRY(command_unsigned(args, key, command, 0xFFFFFFFFu, "u32"));
    if (!n) return rerud::base::unexpected(args_error(key, command, fmt::format("command {} missing required key {}", command, key)));
    return static_cast<std::uint32_t>(*n);
}

// Every argument of the command, decoded before anything is done.
rerud::base::expected<CommandArgs, std::string> decode_args(const Json& args, std::string_view command,
                                                            std::initializer_list<std::string_view> keys) {
    CommandArgs out;
    for (const auto key : keys) {
        if (key == "headers") {
            const Json* v = command_arg(args, key);
            if (v == nullptr) continue;
            if (!v->is_array()) return rerud::base::unexpected(args_error(key, command, detail::json_invalid_type(*v, "a sequence")));
            std::vector<Header> headers;
            for (const auto& pair : *v) {
                if (!pair.is_array()) return rerud::base::unexpected(args_error(key, command, detail::json_invalid_type(pair, "a tuple of size 2")));
                if (pair.size() != 2) {
                    return rerud::base::unexpected(
                        args_error(key, command, fmt::format("invalid length {}, expected a tuple of size 2", pair.size())));
                }
                for (const auto& part : pair) {
                    if (!part.is_string()) return rerud::base::unexpected(args_error(key, command, detail::json_invalid_type(part, "a string")));
                }
                headers.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
            }
            out.headers = std::move(headers);
        } else if (key == "timeout") {
            if (const auto ms = RERUD_TRY(command_unsigned(args, key, command, UINT64_MAX, "u64"))) {
                out.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*ms, INT64_MAX)));
            }
        } else if (key == "proxy") {
            out.proxy = RERUD_TRY(command_string(args, key, command));
        } else if (key == "target") {
            out.target = RERUD_TRY(command_string(args, key, command));
        } else if (key == "rid") {
            out.rid = RERUD_TRY(command_rid(args, key, command));
        } else if (key == "updateRid") {
            out.update_rid = RERUD_TRY(command_rid(args, key, command));
        } else if (key == "bytesRid") {
            out.bytes_rid = RERUD_TRY(command_rid(args, key, command));
        } else if (key == "restartAfterInstall") {
            // Decoded like any argument; it has no effect.
            const Json* v = command_arg(args, key);
            if (v != nullptr && !v->is_boolean()) {
                return rerud::base::unexpected(args_error(key, command, detail::json_invalid_type(*v, "a boolean")));
            }
        }
    }
    return out;
}

bool header_name_valid(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

bool header_value_valid(std::string_view value) {
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// "Started" once, then "Progress" per chunk; "Finished" after the body.
struct DownloadEvents {
    const commands::Channel& channel;
    bool started = false;
    void chunk(std::uint64_t length, std::optional<std::uint64_t> content_length) {
        if (!channel) return;
        if (!started) {
            started = true;
            channel(fmt::format(R"({{"event":"Started","data":{{"contentLength":{}}}}})",
                                content_length ? std::to_string(*content_length) : std::string("null")));
        }
        channel(fmt::format(R"({{"event":"Progress","data":{{"chunkLength":{}}}}})", length));
    }
    void finished() {
        if (channel) channel(R"({"event":"Finished"})");
    }
};

rerud::base::expected<std::shared_ptr<DownloadedUpdate>, std::string> download_copy(const commands::Host& host,
                                                                                    const CommandArgs& args,
                                                                                    Update& copy,
                                                                                    const commands::Channel& on_event) {
    if (args.headers) {
        std::vector<Header> headers;
        for (const auto& h : *args.headers) {
            if (!header_name_valid(h.name)) return rerud::base::unexpected(UpdaterError::of(Kind::BadHeaderName).message());
            if (!header_value_valid(h.value)) return rerud::base::unexpected(UpdaterError::of(Kind::BadHeaderValue).message());
            headers.push_back(h);
        }
        copy.headers = std::move(headers);
    }
    copy.timeout = args.timeout;
    DownloadEvents events{on_event};
    auto done = updater::download(
        copy, [&](std::uint64_t n, std::optional<std::uint64_t> total) { events.chunk(n, total); },
        [&] { events.finished(); }, host.download);
    if (!done) return rerud::base::unexpected(done.error().message());
    return *done;
}

}  // namespace

UpdaterState make_updater_state(Config config, PluginSettings settings) {
    if (settings.pubkey) config.pubkey = *settings.pubkey;
    if (config.windows) {
        auto& args = config.windows->installer_args;
        args.insert(args.end(), settings.installer_args.begin(), settings.installer_args.end());
    }
    return UpdaterState{std::move(config), std::move(settings.target), std::move(settings.comparator),
                        std::move(settings.headers)};
}

std::optional<std::filesystem::path> appimage_from_env(const char* value) {
    if (value == nullptr || value[0] != '/') return std::nullopt;
    struct stat st {};
    if (::stat(value, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return std::filesystem::path(value);
}

UpdaterBuilder builder_from_app(const UpdaterState& state, const StartupEnvironment& env) {
    UpdaterBuilder b;
    b.current_version = env.app_version;
    b.config = state.config;
    b.headers = state.headers;
    b.target = state.target;
    if (state.comparator) {
        b.comparator = state.comparator;
    } else if (state.config.allow_downgrades) {
        b.comparator = any_other_version();
    }
    if (state.config.windows) b.installer_args = state.config.windows->installer_args;
    b.executable_path = env.appimage;
    return b;
}

namespace commands {

Result check(const Host& host, const Json& json) {
    const auto args = RERUD_TRY(decode_args(json, "check", {"headers", "timeout", "proxy", "target"}));
    auto builder = builder_from_app(host.state, host.env);
    if (args.headers) {
        for (const auto& h : *args.headers) {
            if (!header_name_valid(h.name)) {
                return rerud::base::unexpected(UpdaterError::of(Kind::HttpRequest, "invalid HTTP header name").message());
            }
            if (!header_value_valid(h.value)) {
                return rerud::base::unexpected(UpdaterError::of(Kind::HttpRequest, "failed to parse header value").message());
            }
            set_header(builder.headers, h);
        }
    }
    if (args.timeout) builder.timeout = *args.timeout;
    if (args.proxy) {
        auto url = Url::parse(*args.proxy);
        if (!url) return rerud::base::unexpected(UpdaterError::of(Kind::BadUrl, "relative URL without a base").message());
        builder.proxy = std::move(*url);
    }
    if (args.target) builder.target = *args.target;
    const auto updater = builder.build();
    if (!updater) return rerud::base::unexpected(updater.error().message());
    auto found = updater->check();
    if (!found) return rerud::base::unexpected(found.error().message());
    if (!*found) return std::string("null");
    if (!release_date_text(**found)) {
        return rerud::base::unexpected(UpdaterError::of(Kind::DateFormat).message());
    }
    auto resource = std::make_shared<UpdateResource>(std::move(**found));
    const auto& update = resource->update;
    const std::uint32_t rid = host.resources.add(resource);
    auto metadata = update_metadata(rid, update);
    if (!metadata) return rerud::base::unexpected(metadata.error().message());
    return *metadata;
}

Result download(const Host& host, const Json& json, const Channel& on_event) {
    const auto args = RERUD_TRY(decode_args(json, "download", {"rid", "headers", "timeout"}));
    const auto stored = host.resources.get<UpdateResource>(*args.rid);
    if (!stored) return rerud::base::unexpected(invalid_resource(*args.rid).message());
    Update copy = stored->update;
    auto file = RERUD_TRY(download_copy(host, args, copy, on_event));
    return std::to_string(host.resources.add(std::make_shared<DownloadedBytes>(std::move(file))));
}

Result install(const Host& host, const Json& json) {
    const auto args = RERUD_TRY(decode_args(json, "install", {"updateRid", "bytesRid", "restartAfterInstall"}));
    const auto update = host.resources.get<UpdateResource>(*args.update_rid);
    if (!update) return rerud::base::unexpected(invalid_resource(*args.update_rid).message());
    const auto bytes = host.resources.get<DownloadedBytes>(*args.bytes_rid);
    if (!bytes) return rerud::base::unexpected(invalid_resource(*args.bytes_rid).message());
    const auto installed = updater::install(update->update, bytes->file->file(), host.install);
    if (!installed) return rerud::base::unexpected(installed.error().message());
    host.resources.close(*args.bytes_rid);
    return std::string("null");
}

Result download_and_install(const Host& host, const Json& json, const Channel& on_event) {
    const auto args =
        RERUD_TRY(decode_args(json, "download_and_install", {"rid", "headers", "timeout", "restartAfterInstall"}));
    const auto stored = host.resources.get<UpdateResource>(*args.rid);
    if (!stored) return rerud::base::unexpected(invalid_resource(*args.rid).message());
    Update copy = stored->update;
    const auto file = RERUD_TRY(download_copy(host, args, copy, on_event));
    const auto installed = updater::install(copy, file->file(), host.install);
    if (!installed) return rerud::base::unexpected(installed.error().message());
    return std::string("null");
}

void register_plugin(webview::Application& app, std::shared_ptr<const UpdaterState> state, StartupEnvironment env,
                     DownloadOptions download_options) {
    const auto shared_env = std::make_shared<const StartupEnvironment>(std::move(env));
    const auto add = [&](const char* name, bool with_channel,
                         std::function<Result(const Host&, const Json&, const Channel&)> body) {
        app.add_command(webview::plugin_command_key("updater", name), webview::CommandThread::Worker,
                        [&app, state, shared_env, download_options, name, with_channel,
                         body = std::move(body)](webview::Invocation inv) {
                            const auto table = app.resources(inv.window_label());
                            if (!table) {
                                inv.reject(Json("window not found"));
                                return;
                            }
                            Channel channel;
                            if (with_channel) {
                                const auto parsed = webview::Channel::from_arg(app, inv.window_label(), inv.arg("onEvent"));
                                if (!parsed) {
                                    inv.reject(Json(args_error("onEvent", name, "expected a channel")));
                                    return;
                                }
                                channel = [c = *parsed](const std::string& message) { c.send(message); };
                            }
                            const Host host{*state, *shared_env, *table, download_options, InstallOptions{}};
                            auto result = body(host, inv.args(), channel);
                            if (result) {
                                inv.resolve_json(std::move(*result));
                            } else {
                                inv.reject(Json(std::move(result.error())));
                            }
                        });
    };
    add("check", false, [](const Host& h, const Json& a, const Channel&) { return check(h, a); });
    add("download", true, [](const Host& h, const Json& a, const Channel& c) { return download(h, a, c); });
    add("install", false, [](const Host& h, const Json& a, const Channel&) { return install(h, a); });
    add("download_and_install", true,
        [](const Host& h, const Json& a, const Channel& c) { return download_and_install(h, a, c); });
}

}  // namespace commands
}  // namespace rure::updater
