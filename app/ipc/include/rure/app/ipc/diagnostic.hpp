// Diagnostic texts of the program's own error and state values, as log lines write them: a
// plain variant by its name (InvoicedLocked); a positional variant by its name and its
// contents in round brackets (Validation(MissingField("name"))); a named variant or a record
// by its name and its fields in curly brackets (Start { project_id: "RURE-INTERNAL", mode:
// Replace, backdate: false }). Contents: texts in double quotes with backslash escapes, flags
// as true or false, whole numbers in decimal, optional values as None or Some(…), and values
// of other described types nested. The expanded form puts every content on its own line,
// indented by four spaces per level and followed by ",".
//
// Describing a type is one table: a plain enumeration lists its variant names in declared
// order,
//
//   template <> struct DiagnosticNames<PowerEventSource> {
//       static constexpr std::array<std::string_view, 5> names{"Logind", …};
//   };
//
// and a type whose variants carry contents adds a writer that picks the variant's shape:
//
//   template <> struct Diagnose<TrayPolicy> {
//       static void write(Writer& w, const TrayPolicy& p) {
//           if (p.adopt) return w.record("Adopt", named("replace_appindicator", p.replace));
//           w.plain(p.keep ? "Keep" : "Fallback");
//       }
//   };
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <rerud/base/debug_text.hpp>

namespace rure::app::ipc::diagnostic {

// The text in double quotes: a double quote and a backslash get a backslash before them;
// tab, carriage return, line feed and the zero character are written \t, \r, \n and \0;
// other control and invisible characters as \u{hex} (lower case); everything else as it is.
// The same form as the other libraries' log lines write their texts in.
inline std::string quote(std::string_view text) { return ::rerud::base::debug_quoted(text); }

// The variant names of a plain enumeration, in declared order.
template <class E>
struct DiagnosticNames;

// The writer of a type whose variants carry contents.
template <class T>
struct Diagnose;

template <class T>
struct Named {
    std::string_view name;
    const T& value;
};
template <class T>
Named<T> named(std::string_view name, const T& value) {
    return {name, value};
}

class Writer {
public:
    explicit Writer(bool expanded = false) : expanded_(expanded) {}

    void plain(std::string_view name) { out_ += name; }

    template <class... C>
    void tuple(std::string_view name, const C&... contents) {
        open(name, false);
        (item_value(contents), ...);
        close(false);
    }

    template <class... C>
    void record(std::string_view name, const Named<C>&... fields) {
        open(name, true);
        (field(fields), ...);
        close(true);
    }

    template <class T>
    void value(const T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            out_ += v ? "true" : "false";
        } else if constexpr (std::is_integral_v<T>) {
            out_ += std::to_string(v);
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            out_ += quote(std::string_view(v));
        } else if constexpr (requires { typename T::value_type; v.has_value(); }) {
            if (v) {
                tuple("Some", *v);
            } else {
                plain("None");
            }
        } else if constexpr (requires { DiagnosticNames<T>::names; }) {
            plain(DiagnosticNames<T>::names[static_cast<std::size_t>(v)]);
        } else {
            Diagnose<T>::write(*this, v);
        }
    }

    std::string take() && { return std::move(out_); }

private:
    void open(std::string_view name, bool braces);
    void begin_item(bool braces);
    void end_item();
    void close(bool braces);

    template <class T>
    void item_value(const T& v) {
        begin_item(false);
        value(v);
        end_item();
    }
    template <class T>
    void field(const Named<T>& f) {
        begin_item(true);
        out_ += f.name;
        out_ += ": ";
        value(f.value);
        end_item();
    }

    bool expanded_;
    std::size_t depth_ = 0;
    std::vector<bool> first_;
    std::string out_;
};

// The diagnostic text of a value (single line, or expanded on request).
template <class T>
std::string text(const T& value, bool expanded = false) {
    Writer w(expanded);
    w.value(value);
    return std::move(w).take();
}

}  // namespace rure::app::ipc::diagnostic
