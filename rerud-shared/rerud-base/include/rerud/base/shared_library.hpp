// A shared library opened when its first user needs it rather than at program start: libraries
// only a rare path calls (a download, a pairing QR code, the network announcement, an archive)
// stay out of the dynamic loader's work before the first window. Opened RTLD_LAZY | RTLD_LOCAL and
// never closed, so the function pointers taken from it stay valid for the process's life. A
// library or symbol that is missing is an error text naming both and the loader's own reason.
#pragma once

#include <string>

#include <rerud/base/expected.hpp>

namespace rerud::base {

class SharedLibrary {
public:
    // "libcurl.so.4 not available (<dlerror text>)" when the loader cannot open it.
    static expected<SharedLibrary, std::string> open(const char* soname);

    // Points `fn` at the library's function `symbol` (its type taken from the library's own
    // header by the caller: decltype(&curl_easy_init)). "libcurl.so.4 lacks <symbol> (<dlerror
    // text>)" when it has none.
    template <class Fn>
    expected<void, std::string> bind(Fn& fn, const char* symbol) const {
        auto address = find(symbol);
        if (!address) return unexpected(std::move(address).error());
        fn = reinterpret_cast<Fn>(*address);
        return {};
    }

    const char* soname() const noexcept { return soname_; }

private:
    SharedLibrary(void* handle, const char* soname) : handle_(handle), soname_(soname) {}
    expected<void*, std::string> find(const char* symbol) const;

    void* handle_;
    const char* soname_;
};

// The function table `Table` of an on-demand library, filled by `Table::load()` (an
// expected<Table, std::string>) on the first call from any thread; every later call answers the
// same table or the same error without trying again.
template <class Table>
const expected<Table, std::string>& load_once() {
    static const expected<Table, std::string> table = Table::load();
    return table;
}

// load_once without the table: nothing, or the error text when `Table` cannot be filled.
template <class Table>
expected<void, std::string> available() {
    const auto& table = load_once<Table>();
    if (!table) return unexpected(table.error());
    return {};
}

}  // namespace rerud::base

// The rows of a table's X-macro, one a function, give both its fields and its binds: X(field,
// symbol) where the library's header is at hand (the field is typed from it), or X(field,
// symbol, result, parameters...) where it is not. The binds expand inside the table's `load()`,
// over the open SharedLibrary named `library` and the table being filled named `table`.
#define RERUD_LIBRARY_FIELD(field, symbol) decltype(&symbol) field = nullptr;
#define RERUD_LIBRARY_TYPED_FIELD(field, symbol, result, ...) result (*field)(__VA_ARGS__) = nullptr;
// A function the table cannot do without: its absence fails the load with the bind's error.
#define RERUD_LIBRARY_BIND(field, symbol, ...) RERUD_TRY(library.bind(table.field, #symbol));
// A function older versions of the library lack: its field stays null.
#define RERUD_LIBRARY_BIND_OPTIONAL(field, symbol, ...) (void)library.bind(table.field, #symbol);
