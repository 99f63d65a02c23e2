#include <rerud/support/fit_rect.hpp>

#include <algorithm>

namespace rerud::support {

std::optional<Rect> fit_rect(const Rect& rect, const Rect& area, double margin) {
    const bool inside = rect.x >= area.x - margin && rect.y >= area.y - margin &&
                        rect.x + rect.width <= area.x + area.width + margin &&
                        rect.y + rect.height <= area.y + area.height + margin;
    if (inside) return std::nullopt;

    Rect fitted;
    fitted.width = std::min(rect.width, area.width);
    fitted.height = std::min(rect.height, area.height);
    const double centre_x = rect.x + rect.width / 2;
    const double centre_y = rect.y + rect.height / 2;
    const bool centre_inside = centre_x >= area.x && centre_x <= area.x + area.width && centre_y >= area.y &&
                               centre_y <= area.y + area.height;
    double x = rect.x;
    double y = rect.y;
    if (!centre_inside) {
        x = area.x + (area.width - fitted.width) / 2;
        y = area.y + (area.height - fitted.height) / 2;
    }
    fitted.x = std::clamp(x, area.x, area.x + area.width - fitted.width);
    fitted.y = std::clamp(y, area.y, area.y + area.height - fitted.height);
    return fitted;
}

}  // namespace rerud::support
