// The activation service on the session bus: a second start that carries an activation token
// calls `Activate` (token, argument list) on the running instance, which keeps the token,
// presents the panel with it and carries out the arguments. Only a peer running as our own
// Unix user is served. Also the client call a starting instance makes, and the application
// of an accepted token to GTK. Log target: rure_app::surface::activation::linux.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <rerud/base/expected.hpp>
#include <rure/webview/plugins/single_instance.hpp>

typedef struct _GtkWidget GtkWidget;

namespace rure::webview {
class Application;
}

namespace rure::app::surface::activation::linux {

inline constexpr const char* kActivationBusName = "app.ziduve.rure.Activation";
inline constexpr const char* kActivationPath = "/app/ziduve/rure/Activation";
inline constexpr const char* kActivationInterface = "app.ziduve.rure.Activation";
// How long a starting instance waits for the running one before it starts normally.
inline constexpr std::chrono::milliseconds kSendActivateLimit{3000};

struct ActivationService {
    // Posts a task to the main thread; false when the event loop is gone.
    std::function<bool(std::function<void()>)> post;
    // The main-thread task of an accepted call, with the forwarded argument list: consume the
    // pending token for the panel, then carry the arguments out as a second start.
    std::function<void(const std::vector<std::string>& argv)> on_activate;
    // Asked on the bus thread before a call is taken: false refuses it (the instance is ending,
    // nothing would carry the start out). Empty: every call is taken.
    std::function<bool()> accepting;
    // The Unix user a caller must run as.
    uid_t user = ::getuid();
};

// The served object with its own bus connection and name; released when it goes.
class ActivationEndpoint {
public:
    // Connects, serves the object and requests the name; the error's text when any step fails.
    static rerud::base::expected<std::unique_ptr<ActivationEndpoint>, std::string> open(ActivationService service);
    ~ActivationEndpoint();
    ActivationEndpoint(const ActivationEndpoint&) = delete;
    ActivationEndpoint& operator=(const ActivationEndpoint&) = delete;

    struct Impl;

private:
    explicit ActivationEndpoint(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Starts the thread "rure-activation" that runs `serve`; returns at once.
void spawn_service(ActivationService service);
// Opens the endpoint and keeps it until the process ends (a second one is closed again).
void serve(ActivationService service);

// The introspection document served at the object's path.
std::string introspection_xml();

// Calls `Activate` on the running instance; "no running Rure" when nobody owns the name. Gives
// up when `limit` has passed. A call to an owner that brought no answer back (the limit passed,
// the connection went) is marked `running`: it may still be carried out. An error the owner
// sent back is not.
rerud::base::expected<void, webview::HandOverError> send_activate(const std::string& token,
                                                                  const std::vector<std::string>& argv,
                                                                  std::chrono::milliseconds limit = kSendActivateLimit);

// Main thread: the token goes with the next window GDK presents (Wayland) or becomes the
// panel window's startup id (X11).
void apply_token(webview::Application& app, const std::string& token, bool wayland);
void apply_token_to(GtkWidget* panel_window, const std::string& token, bool wayland);

}  // namespace rure::app::surface::activation::linux
