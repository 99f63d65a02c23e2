// What tells the listener's supervisor that the suite's remote folder changed (the switch file
// appeared or went, another suite app wrote the shared pairing file), so that it waits for that
// instead of looking every few seconds: an inotify watch on the folder, or on the folder above
// it while the remote folder does not exist yet (then on the folder once it appears). Inactive
// where neither can be watched; the supervisor then looks every check interval as before.
//
// Lives on the loop's thread; one task waits on it at a time.
#pragma once

#include <filesystem>
#include <memory>

#include <rerud/remote/io_loop.hpp>

namespace rerud::remote::listener {

class FolderWatch {
public:
    FolderWatch(IoLoop& loop, std::filesystem::path folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Whether a change of the folder will end a wait.
    bool active() const { return watched_ >= 0; }
    // Waits until something in the folder changes (true) or the deadline passes (false). A wait
    // that ends with a change has read every change so far. Starts the watch again when it was
    // lost (the folder deleted or created).
    Task<bool> changed(TimePoint deadline);

private:
    // (Re)adds the watch: on the folder when it exists, else on its parent.
    void arm();
    // Reads the pending changes; true when one concerns the folder (anything in it, its own
    // end, or its creation in the parent).
    bool drain();

    std::filesystem::path folder_;
    int fd_ = -1;
    int watched_ = -1;  // the inotify watch, -1 when none
    bool on_parent_ = false;
    std::unique_ptr<FdWatch> readable_;
};

}  // namespace rerud::remote::listener
