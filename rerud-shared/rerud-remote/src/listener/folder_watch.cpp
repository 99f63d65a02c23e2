#include <rerud/remote/listener/folder_watch.hpp>

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace rerud::remote::listener {
namespace {

// Everything that can change what the supervisor reads in the folder: files appearing, going,
// renamed into place or written, and the folder's own end.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The folder appearing in its parent.
constexpr std::uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

}  // namespace

FolderWatch::FolderWatch(IoLoop& loop, std::filesystem::path folder) : folder_(std::move(folder)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    readable_ = std::make_unique<FdWatch>(loop, fd_);
    arm();
}

FolderWatch::~FolderWatch() {
    readable_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void FolderWatch::arm() {
    if (fd_ < 0) return;
    if (watched_ >= 0) ::inotify_rm_watch(fd_, watched_);
    watched_ = ::inotify_add_watch(fd_, folder_.c_str(), kFolderEvents);
    on_parent_ = watched_ < 0;
    if (on_parent_) watched_ = ::inotify_add_watch(fd_, folder_.parent_path().c_str(), kParentEvents);
}

bool FolderWatch::drain() {
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    bool rearm = false;
    const std::string name = folder_.filename().string();
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->wd != watched_) continue;  // a watch given up before
            if (on_parent_) {
                if (event->len > 0 && name == event->name) relevant = rearm = true;
            } else {
                relevant = true;
                if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) rearm = true;
            }
        }
    }
    if (rearm) arm();
    return relevant;
}

Task<bool> FolderWatch::changed(TimePoint deadline) {
    if (watched_ < 0) arm();
    if (watched_ < 0) {
        co_await sleep_until(deadline);
        co_return false;
    }
    // Each awaited result is taken into a variable first: GCC 12 resumed a coroutine with an
    // awaited wait inside an if condition at a broken point.
    bool seen = false;
    while (!seen && watched_ >= 0) {
        const bool ready = co_await readable_->wait(EPOLLIN, deadline);
        if (!ready) break;
        seen = drain();
    }
    co_return seen;
}

}  // namespace rerud::remote::listener
