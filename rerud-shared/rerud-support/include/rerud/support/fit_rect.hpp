// Keeping a window's rectangle on its monitor: a rectangle that pokes out of a work area by
// more than a margin is shrunk to fit and moved back in (or centred when it is mostly
// outside).
#pragma once

#include <optional>

namespace rerud::support {

// A rectangle in one coordinate space (logical pixels as a rule).
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

// Nothing when `rect` lies inside `area` grown by `margin` on every side. Otherwise the
// rectangle's size becomes the smaller of the two sizes in each dimension, and its position
// is clamped into [area start, area end - new size]: from where it is when its centre lies
// inside the area, else from the position that centres it there. The area's size must be
// positive and finite.
std::optional<Rect> fit_rect(const Rect& rect, const Rect& area, double margin);

}  // namespace rerud::support
