// The tray icon's pixels, drawn in software: the embedded ring glyph (idle or running, for a
// dark or a light tray) resampled with Lanczos (radius 3) when no embedded size matches, and for
// several running timers a smaller glyph at the left edge beside a column of anti-aliased
// client-coloured dots (a plus sign in the third slot when more than three run). On a light
// tray the dot colours are darkened until they stand out against the panel.
#pragma once

#include <cstdint>
#include <vector>

#include "rure/app/surface/tray/model.hpp"

namespace rure::app::surface::tray::render {

// Row by row from the top, R, G, B, A per pixel, straight alpha.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    static RgbaImage transparent(std::uint32_t width, std::uint32_t height);
    bool operator==(const RgbaImage&) const = default;
};

inline constexpr Rgba32 kPlusLight = 0xff595e60;
inline constexpr Rgba32 kPlusDark = 0xffc4a8a6;
// Relative luminance of #EEEEEE, the light tray a dot must stand out against.
inline constexpr double kLightBackgroundLuminance = 0.8549926081242338;

// size x size pixels, size at least 8.
RgbaImage icon_image(const TrayIconSpec& spec, std::uint32_t size);
RgbaImage glyph(bool running, TrayTheme theme, std::uint32_t size);
Rgba32 dot_color(Rgba32 color, TrayTheme theme);
// Anti-aliased: each pixel blended with the part of it the rectangle covers; the colour's own
// alpha is not used.
void fill_rect(RgbaImage& image, double x, double y, double width, double height, Rgba32 color);

// Lanczos resampling, radius 3, separable; straight alpha in, straight alpha out.
RgbaImage resample(const RgbaImage& source, std::uint32_t width, std::uint32_t height);
// Decodes a PNG to 8-bit RGBA; an empty image when it does not decode.
RgbaImage decode_png(const std::uint8_t* data, std::size_t length);

}  // namespace rure::app::surface::tray::render
