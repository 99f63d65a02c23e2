#include <rerud/base/shared_library.hpp>

#include <dlfcn.h>

namespace rerud::base {

namespace {

std::string shared_library_reason() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "no reason given";
}

}  // namespace

expected<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        return unexpected(std::string(soname) + " not available (" + shared_library_reason() + ")");
    }
    return SharedLibrary(handle, soname);
}

expected<void*, std::string> SharedLibrary::find(const char* symbol) const {
    (void)::dlerror();  // clear an earlier failure's text
    void* address = ::dlsym(handle_, symbol);
    // A function is never at address null: null with no loader text is as missing as one not found.
    if (address == nullptr) return unexpected(std::string(soname_) + " lacks " + symbol + " (" + shared_library_reason() + ")");
    return address;
}

}  // namespace rerud::base
