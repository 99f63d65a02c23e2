#include "rerud/base/thread_name.hpp"

#include <pthread.h>

#include "rerud/base/os_error.hpp"

namespace rerud::base {

std::string system_thread_name(std::string_view name) {
    if (name.size() <= kThreadNameBytes) return std::string(name);
    std::size_t cut = kThreadNameBytes;
    // Step back over continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0U) == 0x80U) --cut;
    return std::string(name.substr(0, cut));
}

expected<void, std::string> name_current_thread(std::string_view name) {
    const int rc = ::pthread_setname_np(::pthread_self(), system_thread_name(name).c_str());
    if (rc != 0) return unexpected(os_error_text(rc));
    return {};
}

}  // namespace rerud::base
