// Owning handles for GLib objects and variants, for code that talks to GIO.
#pragma once

#include <memory>

#include <gio/gio.h>

namespace rerud::desktop {

struct ObjectUnref {
    void operator()(gpointer p) const noexcept {
        if (p) g_object_unref(p);
    }
};
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* v) const noexcept {
        if (v) g_variant_unref(v);
    }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Adopts a variant: a floating one is sunk, an owned reference is taken over.
inline Variant take(GVariant* v) {
    if (v && g_variant_is_floating(v)) g_variant_ref_sink(v);
    return Variant(v);
}

}  // namespace rerud::desktop
