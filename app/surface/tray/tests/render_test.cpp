#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <rure/app/surface/tray/render.hpp>

#include "support/bus_peers.hpp"

namespace rure::app::surface::tray::render {
namespace {
namespace render_tests {

RgbaImage embedded(const std::string& name) {
    std::ifstream in(std::string(RURE_TEST_SOURCE_DIR) + "/glyphs/" + name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return decode_png(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::array<std::uint8_t, 4> px(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t(y) * image.width + x) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

// Alpha-weighted centre and the covered area of the pixels of `color` in the rectangle.
struct Blob {
    double x = 0, y = 0, area = 0;
};
Blob blob(const RgbaImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
          std::array<std::uint8_t, 3> color) {
    Blob b;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            const auto p = px(image, x, y);
            if (p[0] != color[0] || p[1] != color[1] || p[2] != color[2]) continue;
            const double w = p[3] / 255.0;
            b.x += (x + 0.5) * w;
            b.y += (y + 0.5) * w;
            b.area += w;
        }
    }
    if (b.area > 0) {
        b.x /= b.area;
        b.y /= b.area;
    }
    return b;
}

TEST(TrayIconImage, SizesBelowEightAreEight) {
    for (const std::uint32_t size : {0u, 4u, 8u}) {
        const auto image = icon_image({{}, TrayTheme::Dark, TrayIconState::idle}, size);
        EXPECT_EQ(image.width, 8u);
        EXPECT_EQ(image.height, 8u);
        EXPECT_EQ(image.pixels.size(), 8u * 8u * 4u);
    }
}

TEST(TrayIconImage, GlyphsComeFromTheEmbeddedImages) {
    EXPECT_EQ(icon_image({{}, TrayTheme::Dark, TrayIconState::idle}, 32), embedded("idle-dark-32.png"));
    EXPECT_EQ(icon_image({{}, TrayTheme::Light, TrayIconState::running}, 16), embedded("running-light-16.png"));
    EXPECT_EQ(glyph(false, TrayTheme::Light, 22), resample(embedded("idle-light-24.png"), 22, 22));
    const auto big = glyph(true, TrayTheme::Dark, 100);
    EXPECT_EQ(big.width, 100u);
    EXPECT_EQ(big, resample(embedded("running-dark-64.png"), 100, 100));
    // The idle glyph's dot is amber; the running glyph's ring has the theme's colour.
    const auto idle = glyph(false, TrayTheme::Dark, 64);
    EXPECT_GT(blob(idle, 0, 0, 64, 64, {233, 185, 73}).area, 20.0);
    EXPECT_GT(blob(glyph(true, TrayTheme::Light, 64), 0, 0, 64, 64, {26, 25, 23}).area, 300.0);
}

TEST(TrayIconImage, ResamplingKeepsAnOpaqueColourAndTheSize) {
    RgbaImage flat = RgbaImage::transparent(24, 24);
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4) {
        flat.pixels[i] = 10;
        flat.pixels[i + 1] = 200;
        flat.pixels[i + 2] = 30;
        flat.pixels[i + 3] = 255;
    }
    for (const std::uint32_t size : {11u, 22u, 40u}) {
        const auto out = resample(flat, size, size);
        ASSERT_EQ(out.pixels.size(), std::size_t(size) * size * 4);
        EXPECT_EQ(px(out, size / 2, size / 2), (std::array<std::uint8_t, 4>{10, 200, 30, 255})) << size;
        EXPECT_EQ(px(out, 0, 0), (std::array<std::uint8_t, 4>{10, 200, 30, 255})) << size;
    }
}

// The colour a transparent pixel happens to hold never shows at a glyph's resampled edge.
TEST(TrayIconImage, ResamplingDoesNotBleedTheColourOfTransparentPixels) {
    RgbaImage edge = RgbaImage::transparent(24, 24);
    for (std::uint32_t y = 0; y < 24; ++y) {
        for (std::uint32_t x = 0; x < 24; ++x) {
            std::uint8_t* p = &edge.pixels[(std::size_t(y) * 24 + x) * 4];
            const bool opaque = x >= 12;
            p[0] = opaque ? 0 : 255;
            p[1] = opaque ? 255 : 0;
            p[3] = opaque ? 255 : 0;
        }
    }
    for (const std::uint32_t size : {11u, 22u, 40u}) {
        const auto out = resample(edge, size, size);
        int partial = 0;
        for (std::uint32_t x = 0; x < size; ++x) {
            const auto p = px(out, x, size / 2);
            if (p[3] == 0) continue;
            if (p[3] < 255) ++partial;
            EXPECT_EQ((std::array<std::uint8_t, 3>{p[0], p[1], p[2]}), (std::array<std::uint8_t, 3>{0, 255, 0}))
                << size << ": x " << x << " alpha " << int(p[3]);
        }
        EXPECT_GT(partial, 0) << size;
    }
}

TEST(TrayIconImage, MultiDrawsTheSmallGlyphAndAColumnOfDots) {
    const Rgba32 red = 0xff0000ff, blue = 0xffff0000, green = 0xff00ff00;
    // The small glyph is the running glyph of the tray's own theme, 11/16 of the size (16.5
    // rounds up to 17), at the left edge and centred from top to bottom.
    struct Layout {
        std::uint32_t size, glyph, top;
    };
    for (const Layout l : {Layout{32, 22, 5}, Layout{24, 17, 3}}) {
        for (const auto theme : {TrayTheme::Dark, TrayTheme::Light}) {
            const auto drawn = icon_image({{red, blue}, theme, TrayIconState::multi}, l.size);
            const auto small = glyph(true, theme, l.glyph);
            for (std::uint32_t y = 0; y < l.glyph; ++y) {
                for (std::uint32_t x = 0; x < l.glyph; ++x) {
                    ASSERT_EQ(px(drawn, x, y + l.top), px(small, x, y))
                        << l.size << " theme " << static_cast<int>(theme) << " " << x << "," << y;
                }
            }
        }
    }
    const auto two = icon_image({{red, blue}, TrayTheme::Dark, TrayIconState::multi}, 32);
    const Blob a = blob(two, 22, 0, 32, 32, {255, 0, 0});
    const Blob b = blob(two, 22, 0, 32, 32, {0, 0, 255});
    EXPECT_NEAR(a.x, 27.0, 0.02);
    EXPECT_NEAR(a.y, 10.75, 0.02);
    EXPECT_NEAR(b.x, 27.0, 0.02);
    EXPECT_NEAR(b.y, 21.25, 0.02);
    EXPECT_NEAR(a.area, std::numbers::pi * 16.0, 0.6);  // diameter 8
    EXPECT_EQ(px(two, 26, 10), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));

    const auto three = icon_image({{red, blue, green}, TrayTheme::Dark, TrayIconState::multi}, 32);
    EXPECT_NEAR(blob(three, 22, 0, 32, 32, {255, 0, 0}).y, 5.5, 0.02);
    EXPECT_NEAR(blob(three, 22, 0, 32, 32, {0, 0, 255}).y, 16.0, 0.02);
    EXPECT_NEAR(blob(three, 22, 0, 32, 32, {0, 255, 0}).y, 26.5, 0.02);

    // More than three: the third slot is a plus sign in the theme's colour.
    for (const auto theme : {TrayTheme::Dark, TrayTheme::Light}) {
        const auto five = icon_image({{red, blue, green, red, red}, theme, TrayIconState::multi}, 32);
        const Rgba32 plus = theme == TrayTheme::Light ? kPlusLight : kPlusDark;
        const std::array<std::uint8_t, 4> want{std::uint8_t(plus & 0xff), std::uint8_t(plus >> 8 & 0xff),
                                               std::uint8_t(plus >> 16 & 0xff), 255};
        EXPECT_EQ(px(five, 26, 26), want);
        EXPECT_EQ(px(five, 27, 26), want);
        EXPECT_EQ(blob(five, 22, 20, 32, 32, {0, 255, 0}).area, 0.0);
    }

    // A client's colour is drawn as the tray's theme wants it: the amber of the palette is
    // darker on a light tray.
    for (const auto& [theme, want] : {std::pair{TrayTheme::Dark, std::array<std::uint8_t, 4>{233, 185, 73, 255}},
                                      std::pair{TrayTheme::Light, std::array<std::uint8_t, 4>{163, 118, 26, 255}}}) {
        const auto amber = icon_image({{0xff49b9e9, 0xff49b9e9}, theme, TrayIconState::multi}, 32);
        EXPECT_EQ(px(amber, 26, 10), want) << "theme " << static_cast<int>(theme);
        EXPECT_EQ(px(amber, 26, 21), want) << "theme " << static_cast<int>(theme);
    }

    // A dot of alpha 0 leaves the canvas as it was.
    const auto clear = icon_image({{0x000000ffu, 0x000000ffu}, TrayTheme::Dark, TrayIconState::multi}, 32);
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 22; x < 32; ++x) EXPECT_EQ(px(clear, x, y)[3], 0) << x << "," << y;
    }
}

// Pillow and numpy read the drawn icon back from a PNG: the glyph at the left, two dots of
// diameter 8 centred at (27, 10.75) and (27, 21.25).
TEST(TrayIconImage, PillowSeesTheDotsWhereTheyBelong) {
    namespace dt = ::rerud::desktop::testing;
    if (dt::shell("/usr/bin/python3 -c 'import PIL, numpy'") != 0) GTEST_SKIP() << "python3-pil or python3-numpy is missing";
    const auto image = icon_image({{0xff0000ff, 0xffff0000}, TrayTheme::Light, TrayIconState::multi}, 32);
    dt::TempDir scratch;
    const auto file = scratch.path() / "multi.png";
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 128, nullptr,
                                                 nullptr);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    const std::string script =
        "import numpy as np; from PIL import Image\n"
        "a = np.asarray(Image.open('" + file.string() + "').convert('RGBA')).astype(float)\n"
        "ys, xs = np.mgrid[0:32, 0:32] + 0.5\n"
        "for c in ((255, 0, 0), (0, 0, 255)):\n"
        "    m = (a[:, :, 0] == c[0]) & (a[:, :, 1] == c[1]) & (a[:, :, 2] == c[2])\n"
        "    w = a[:, :, 3] / 255 * m\n"
        "    print('%.2f %.2f %.1f' % ((xs * w).sum() / w.sum(), (ys * w).sum() / w.sum(), 2 * np.sqrt(w.sum() / np.pi)))\n"
        "print('glyph', int((a[5:27, 0:22, 3] > 0).sum() > 100))\n";
    { std::ofstream(scratch.path() / "check.py") << script; }
    std::string out;
    ASSERT_EQ(dt::shell("/usr/bin/python3 '" + (scratch.path() / "check.py").string() + "'", &out), 0) << out;
    EXPECT_EQ(out, "27.00 10.75 8.0\n27.00 21.25 8.0\nglyph 1\n");
}

TEST(TrayDotColour, LightTrayPaletteAndDarkening) {
    struct Case {
        Rgba32 in;
        TrayTheme theme;
        Rgba32 want;
    };
    const Case cases[] = {
        {0xff49b9e9, TrayTheme::Dark, 0xff49b9e9},
        {0xff49b9e9, TrayTheme::Light, 0xff1a76a3},  // 233,185,73 → 163,118,26
        {0x80c9b64f, TrayTheme::Light, 0x80a38e1f},  // 79,182,201 → 31,142,163, alpha kept
        {0xff000000, TrayTheme::Light, 0xff000000},  // already dark enough
        {0xffffffff, TrayTheme::Dark, 0xffffffff},
    };
    for (const Case& c : cases) EXPECT_EQ(dot_color(c.in, c.theme), c.want) << std::hex << c.in;

    // White on a light tray: the first step down that reaches a contrast of 3 with #EEEEEE.
    const Rgba32 white = dot_color(0xffffffff, TrayTheme::Light);
    const std::uint8_t v = white & 0xff;
    EXPECT_EQ(v, (white >> 8) & 0xff);
    EXPECT_EQ(v, (white >> 16) & 0xff);
    const auto contrast = [](std::uint8_t c) {
        const double s = c / 255.0;
        const double l = s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        return (kLightBackgroundLuminance + 0.05) / (l + 0.05);
    };
    EXPECT_GE(contrast(v), 3.0);
    EXPECT_LT(contrast(static_cast<std::uint8_t>(std::lround(255.0 * (std::lround(v * 50.0 / 255.0) + 1) / 50.0))), 3.0);
}

TEST(TrayFillRect, CoverageIsTheAreaInsideEachPixel) {
    RgbaImage image = RgbaImage::transparent(3, 1);
    fill_rect(image, 0.5, 0, 1.0, 1.0, 0x100000ff);  // its own alpha is not used
    EXPECT_EQ(px(image, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 128}));
    EXPECT_EQ(px(image, 1, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 128}));
    EXPECT_EQ(px(image, 2, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    fill_rect(image, -5, -5, 100, 100, 0xff00ff00);  // clamped to the image, full cover
    EXPECT_EQ(px(image, 2, 0), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

}  // namespace render_tests
}  // namespace
}  // namespace rure::app::surface::tray::render
