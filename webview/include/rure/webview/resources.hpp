// Per-window resource tables: native objects a web view refers to by a numeric id between
// command calls (an update found by one command and downloaded by the next). Each window
// has its own table; an id means nothing in another window's table, and the table goes
// away with its window. Ids are drawn at random (again while in use), so they carry no order.
//
// Thread-safe: every operation takes the table's lock for itself only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace rure::webview {

// Base of every object kept in a table; a lookup checks the concrete type.
class Resource {
public:
    virtual ~Resource() = default;
};

class ResourceTable {
public:
    // Adds a resource under a new id.
    std::uint32_t add(std::shared_ptr<Resource> resource);

    // The resource of that id when it is a T; nullptr for a missing id or another type.
    template <class T>
    std::shared_ptr<T> get(std::uint32_t id) const {
        return std::dynamic_pointer_cast<T>(find(id));
    }
    std::shared_ptr<Resource> find(std::uint32_t id) const;

    // Removes the resource; whether the id was in use.
    bool close(std::uint32_t id);
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
};

// "plugin:resources|close": the framework command that closes one resource id of the calling window.
inline constexpr const char* kCloseResourceCommand = "plugin:resources|close";

}  // namespace rure::webview
