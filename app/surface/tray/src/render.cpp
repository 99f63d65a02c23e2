#include "rure/app/surface/tray/render.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <span>
#include <string_view>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace rure::app::surface::tray::render {

namespace detail {
// Generated from the glyph files (embed_glyphs.cmake).
std::span<const std::uint8_t> glyph_png(std::string_view set, unsigned size);
}  // namespace detail

namespace {

constexpr std::array<std::uint32_t, 5> kGlyphSizes{16, 20, 24, 32, 64};

struct RenderPalette {
    std::uint8_t r, g, b, dr, dg, db;
};
constexpr std::array<RenderPalette, 5> kLightPalette{{
    {79, 182, 201, 31, 142, 163},
    {91, 141, 239, 58, 111, 216},
    {232, 120, 154, 196, 72, 111},
    {167, 123, 220, 131, 80, 196},
    {233, 185, 73, 163, 118, 26},
}};

std::uint8_t render_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Source-over of (r, g, b) with alpha `a` (0..1) onto the pixel at `at`.
void render_blend(RgbaImage& image, std::size_t at, double r, double g, double b, double a) {
    std::uint8_t* px = &image.pixels[at];
    const double dst_a = px[3] / 255.0;
    const double out_a = a + dst_a * (1.0 - a);
    if (out_a <= 0.0) return;
    const auto channel = [&](double s, std::uint8_t d) { return (s * a + d * dst_a * (1.0 - a)) / out_a; };
    px[0] = render_byte(channel(r, px[0]));
    px[1] = render_byte(channel(g, px[1]));
    px[2] = render_byte(channel(b, px[2]));
    px[3] = render_byte(out_a * 255.0);
}

void render_blend_color(RgbaImage& image, std::uint32_t x, std::uint32_t y, Rgba32 color, double a) {
    render_blend(image, (std::size_t(y) * image.width + x) * 4, color & 0xff, (color >> 8) & 0xff,
                 (color >> 16) & 0xff, a);
}

double render_linear(std::uint8_t c) {
    const double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double render_luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 0.2126 * render_linear(r) + 0.7152 * render_linear(g) + 0.0722 * render_linear(b);
}

double render_lanczos(double x) {
    x = std::abs(x);
    if (x >= 3.0) return 0.0;
    if (x < 1e-12) return 1.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// One pass along one axis, on premultiplied doubles.
std::vector<double> render_pass(const std::vector<double>& src, std::uint32_t src_len, std::uint32_t other,
                                std::uint32_t dst_len, bool horizontal) {
    std::vector<double> dst(std::size_t(dst_len) * other * 4, 0.0);
    const double scale = double(src_len) / dst_len;
    const double filter_scale = std::max(scale, 1.0);
    const double support = 3.0 * filter_scale;
    std::vector<double> weights;
    for (std::uint32_t i = 0; i < dst_len; ++i) {
        const double centre = (i + 0.5) * scale;
        const long lo = std::max(0L, static_cast<long>(std::floor(centre - support)));
        const long hi = std::min(static_cast<long>(src_len) - 1, static_cast<long>(std::ceil(centre + support)));
        weights.assign(static_cast<std::size_t>(hi - lo + 1), 0.0);
        double sum = 0.0;
        for (long j = lo; j <= hi; ++j) {
            const double w = render_lanczos((j + 0.5 - centre) / filter_scale);
            weights[static_cast<std::size_t>(j - lo)] = w;
            sum += w;
        }
        if (sum == 0.0) continue;
        for (std::uint32_t o = 0; o < other; ++o) {
            std::array<double, 4> acc{};
            for (long j = lo; j <= hi; ++j) {
                const double w = weights[static_cast<std::size_t>(j - lo)] / sum;
                const std::size_t at = horizontal ? (std::size_t(o) * src_len + std::size_t(j)) * 4
                                                  : (std::size_t(j) * other + o) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += src[at + c] * w;
            }
            const std::size_t out = horizontal ? (std::size_t(o) * dst_len + i) * 4 : (std::size_t(i) * other + o) * 4;
            for (int c = 0; c < 4; ++c) dst[out + c] = acc[c];
        }
    }
    return dst;
}

// The decoded embedded images, decoded once each.
const RgbaImage& render_embedded(std::string_view set, std::uint32_t size) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::uint32_t>, RgbaImage> decoded;
    const std::lock_guard lock(mutex);
    auto key = std::make_pair(std::string(set), size);
    auto it = decoded.find(key);
    if (it == decoded.end()) {
        const auto png = detail::glyph_png(set, size);
        it = decoded.emplace(std::move(key), decode_png(png.data(), png.size())).first;
    }
    return it->second;
}

}  // namespace

RgbaImage RgbaImage::transparent(std::uint32_t width, std::uint32_t height) {
    return {width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0)};
}

RgbaImage decode_png(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length == 0) return {};
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return {};
    RgbaImage out;
    const bool written = gdk_pixbuf_loader_write(loader, data, length, nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
        gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
        const int w = gdk_pixbuf_get_width(pixbuf);
        const int h = gdk_pixbuf_get_height(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
        out = RgbaImage::transparent(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const guchar* p = src + std::ptrdiff_t(y) * stride + std::ptrdiff_t(x) * channels;
                std::uint8_t* d = &out.pixels[(std::size_t(y) * w + x) * 4];
                d[0] = p[0];
                d[1] = p[1];
                d[2] = p[2];
                d[3] = channels == 4 ? p[3] : 255;
            }
        }
    }
    g_object_unref(loader);
    return out;
}

RgbaImage resample(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
    if (source.width == width && source.height == height) return source;
    if (source.width == 0 || source.height == 0 || width == 0 || height == 0) return RgbaImage::transparent(width, height);
    std::vector<double> pre(source.pixels.size());
    for (std::size_t i = 0; i < source.pixels.size(); i += 4) {
        const double a = source.pixels[i + 3] / 255.0;
        for (int c = 0; c < 3; ++c) pre[i + c] = source.pixels[i + c] * a;
        pre[i + 3] = source.pixels[i + 3];
    }
    const auto across = render_pass(pre, source.width, source.height, width, true);
    const auto down = render_pass(across, source.height, width, height, false);
    RgbaImage out = RgbaImage::transparent(width, height);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        const double a = std::clamp(down[i + 3], 0.0, 255.0);
        out.pixels[i + 3] = render_byte(a);
        if (out.pixels[i + 3] == 0) continue;
        const double unit = a / 255.0;
        for (int c = 0; c < 3; ++c) out.pixels[i + c] = render_byte(down[i + c] / unit);
    }
    return out;
}

RgbaImage glyph(bool running, TrayTheme theme, std::uint32_t size) {
    const std::string_view set = running ? (theme == TrayTheme::Light ? "running-light" : "running-dark")
                                         : (theme == TrayTheme::Light ? "idle-light" : "idle-dark");
    std::uint32_t pick = kGlyphSizes.back();
    for (const std::uint32_t s : kGlyphSizes) {
        if (s >= size) {
            pick = s;
            break;
        }
    }
    return resample(render_embedded(set, pick), size, size);
}

Rgba32 dot_color(Rgba32 color, TrayTheme theme) {
    if (theme == TrayTheme::Dark) return color;
    const std::uint8_t r = color & 0xff, g = (color >> 8) & 0xff, b = (color >> 16) & 0xff;
    const Rgba32 alpha = color & 0xff000000u;
    for (const auto& p : kLightPalette) {
        if (p.r == r && p.g == g && p.b == b) return alpha | Rgba32(p.dr) | Rgba32(p.dg) << 8 | Rgba32(p.db) << 16;
    }
    for (int n = 50; n >= 0; --n) {
        const std::uint8_t sr = render_byte(r * n / 50.0), sg = render_byte(g * n / 50.0), sb = render_byte(b * n / 50.0);
        const double l = render_luminance(sr, sg, sb);
        const double contrast = (std::max(l, kLightBackgroundLuminance) + 0.05) / (std::min(l, kLightBackgroundLuminance) + 0.05);
        if (contrast >= 3.0) return alpha | Rgba32(sr) | Rgba32(sg) << 8 | Rgba32(sb) << 16;
    }
    return alpha;
}

void fill_rect(RgbaImage& image, double x, double y, double width, double height, Rgba32 color) {
    if (width <= 0 || height <= 0 || image.width == 0 || image.height == 0) return;
    const double x1 = x + width, y1 = y + height;
    const long px0 = std::max(0L, static_cast<long>(std::floor(x)));
    const long py0 = std::max(0L, static_cast<long>(std::floor(y)));
    const long px1 = std::min(static_cast<long>(image.width) - 1, static_cast<long>(std::ceil(x1)) - 1);
    const long py1 = std::min(static_cast<long>(image.height) - 1, static_cast<long>(std::ceil(y1)) - 1);
    for (long py = py0; py <= py1; ++py) {
        const double cover_y = std::min<double>(py + 1, y1) - std::max<double>(py, y);
        if (cover_y <= 0) continue;
        for (long px = px0; px <= px1; ++px) {
            const double cover_x = std::min<double>(px + 1, x1) - std::max<double>(px, x);
            if (cover_x <= 0) continue;
            render_blend_color(image, static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py), color,
                               std::min(cover_x * cover_y, 1.0));
        }
    }
}

RgbaImage icon_image(const TrayIconSpec& spec, std::uint32_t size) {
    const std::uint32_t n = std::max<std::uint32_t>(size, 8);
    if (spec.state == TrayIconState::idle) return glyph(false, spec.theme, n);
    if (spec.state == TrayIconState::running) return glyph(true, spec.theme, n);

    RgbaImage image = RgbaImage::transparent(n, n);
    const auto o = static_cast<std::uint32_t>(std::max(6.0, std::round(11.0 * n / 16.0)));
    const RgbaImage small = glyph(true, spec.theme, o);
    const std::uint32_t top = (n - o) / 2;
    for (std::uint32_t y = 0; y < o; ++y) {
        std::copy_n(&small.pixels[std::size_t(y) * o * 4], std::size_t(o) * 4,
                    &image.pixels[(std::size_t(y + top) * n) * 4]);
    }

    const std::size_t slots = std::min<std::size_t>(spec.dots.size(), 3);
    if (slots == 0) return image;
    const double N = n;
    const double d = 4.0 * N / 16.0;
    const double r = d / 2.0;
    const double gap = 1.25 * N / 16.0;
    const double xc = N - N / 32.0 - r;
    const double t = (N - (slots * d + (slots - 1) * gap)) / 2.0;
    for (std::size_t i = 0; i < slots; ++i) {
        const double yc = t + r + i * (d + gap);
        if (i == 2 && spec.dots.size() > 3) {
            const Rgba32 plus = spec.theme == TrayTheme::Light ? kPlusLight : kPlusDark;
            const double thick = std::max(0.3 * d, 1.0);
            fill_rect(image, xc - 0.45 * d, yc - thick / 2, 0.9 * d, thick, plus);
            fill_rect(image, xc - thick / 2, yc - 0.45 * d, thick, 0.9 * d, plus);
            continue;
        }
        const Rgba32 color = dot_color(spec.dots[i], spec.theme);
        const double alpha = ((color >> 24) & 0xff) / 255.0;
        const long x0 = std::max(0L, static_cast<long>(std::floor(xc - r)));
        const long x1 = std::min(static_cast<long>(n) - 1, static_cast<long>(std::ceil(xc + r)));
        const long y0 = std::max(0L, static_cast<long>(std::floor(yc - r)));
        const long y1 = std::min(static_cast<long>(n) - 1, static_cast<long>(std::ceil(yc + r)));
        for (long py = y0; py <= y1; ++py) {
            for (long px = x0; px <= x1; ++px) {
                int count = 0;
                for (const double a : {0.125, 0.375, 0.625, 0.875}) {
                    for (const double b : {0.125, 0.375, 0.625, 0.875}) {
                        const double dx = px + a - xc, dy = py + b - yc;
                        if (dx * dx + dy * dy <= r * r) ++count;
                    }
                }
                if (count == 0) continue;
                render_blend_color(image, static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py), color,
                                   count / 16.0 * alpha);
            }
        }
    }
    return image;
}

}  // namespace rure::app::surface::tray::render
