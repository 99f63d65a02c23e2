// Fonts of the PDF timesheet: every text is set in one of three styles, and each style has a
// chain of fonts: its primary font embedded in the program (the Latin file, then the
// Latin-extended file of the same face), the system fallback fonts the export found for the
// scripts of this timesheet, and DejaVu Sans as the last resort. This module loads the fonts,
// tests glyph coverage, prepares texts (characters no font covers become covered look-alikes),
// splits texts into runs of one font each, shapes the runs, orders them for the line's
// direction and measures them.
//
// FreeType parses the faces, HarfBuzz shapes, cairo's FreeType backend draws and embeds them.
// A FontSet belongs to one rendering on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>

struct FT_FaceRec_;
struct hb_font_t;
struct _cairo_font_face;

namespace rure::reports::text {

// The fonts inside the program; the value is the font's place in a FontSet. The variable
// faces are set to their weight through FreeType's axes (Jost 700, Hanken Grotesk 600 and 400).
enum class EmbeddedFont : std::uint8_t {
    JostBold = 0,
    JostBoldLatinExt = 1,
    HankenSemiBold = 2,
    HankenSemiBoldLatinExt = 3,
    HankenRegular = 4,
    HankenRegularLatinExt = 5,
    FallbackRegular = 6,  // DejaVu Sans Book
    FallbackBold = 7,     // DejaVu Sans Bold
};
inline constexpr std::size_t kEmbeddedFontCount = 8;

// The name an error prints ("HankenRegular").
std::string_view embedded_font_name(EmbeddedFont font) noexcept;

// The font file inside the program (read-only data, used in place).
std::span<const std::uint8_t> embedded_font_data(EmbeddedFont font) noexcept;

// One system font handed in by the export: the whole file, shared read-only, and the face
// index within it (collections hold several faces).
struct FallbackFont {
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    std::uint32_t index = 0;
};

enum class TextStyle : std::uint8_t {
    Wordmark = 0,  // the wordmark letters: Jost Bold
    Strong = 1,    // title, column labels, sum values: Hanken Grotesk SemiBold
    Regular = 2,   // meta lines, rows, sum labels, footer: Hanken Grotesk Regular
};

// One parsed font: the FreeType face, the HarfBuzz font and the cairo font face over the same
// bytes. Movable, not copyable.
class LoadedFont {
public:
    LoadedFont(LoadedFont&&) noexcept;
    LoadedFont& operator=(LoadedFont&&) noexcept;
    LoadedFont(const LoadedFont&) = delete;
    LoadedFont& operator=(const LoadedFont&) = delete;
    ~LoadedFont();

    float units_per_em() const noexcept { return units_per_em_; }
    // |descender| / units per em (OS/2 typographic descender when USE_TYPO_METRICS is set on
    // an OS/2 table of version 4 or later; else hhea; else OS/2 typographic; else −winDescent).
    float descender_ratio() const noexcept { return descender_ratio_; }
    // The axis settings of a variable face ("wght=700"), set on the FreeType face before the
    // shaper and the PDF font were made from it; empty for static faces.
    const std::string& variations() const noexcept { return variations_; }

    hb_font_t* shaper() const noexcept { return shaper_; }
    _cairo_font_face* pdf_face() const noexcept { return pdf_face_; }

    // See load_font and has_glyph below.
    static std::optional<LoadedFont> load(std::span<const std::uint8_t> bytes, std::uint32_t index,
                                          std::shared_ptr<const void> owner, std::optional<float> weight);
    bool covers(char32_t c) const;

    struct Keeper;  // internal: the FreeType objects behind the font

private:
    LoadedFont() = default;
    void release() noexcept;

    std::shared_ptr<Keeper> keeper_;     // the FreeType face and library, shared with cairo
    hb_font_t* shaper_ = nullptr;
    _cairo_font_face* pdf_face_ = nullptr;
    std::vector<int> unicode_charmaps_;  // indices of the character maps has_glyph tries
    float units_per_em_ = 1000.0f;
    float descender_ratio_ = 0.0f;
    std::string variations_;
};

// Parses the face at `index` of the bytes, builds the shaping font and the PDF font over the
// same bytes; nothing when any of them refuses the data. `owner` keeps the bytes alive for as
// long as cairo keeps the face; `weight` sets the weight axis of a variable face.
std::optional<LoadedFont> load_font(std::span<const std::uint8_t> bytes, std::uint32_t index,
                                    std::shared_ptr<const void> owner = {},
                                    std::optional<float> weight = std::nullopt);

// The fonts of one rendering: the embedded fonts in EmbeddedFont order, then the fallback
// fonts that loaded, in the caller's order.
class FontSet {
public:
    // Loads the fallback fonts (a font that does not parse is skipped with the warning
    // "fallback font skipped: not a parsable font"), then the embedded fonts; the first
    // embedded font that fails is the error.
    static rerud::base::expected<FontSet, EmbeddedFont> load(std::span<const FallbackFont> fallbacks);

    const LoadedFont& embedded(EmbeddedFont font) const noexcept { return embedded_[static_cast<std::size_t>(font)]; }
    std::size_t fallback_count() const noexcept { return fallbacks_.size(); }
    // The style's chain; position 0 is its primary font.
    std::span<const LoadedFont* const> chain(TextStyle style) const noexcept {
        return chains_[static_cast<std::size_t>(style)];
    }

private:
    FontSet() = default;
    std::vector<LoadedFont> embedded_;
    std::vector<LoadedFont> fallbacks_;
    std::vector<const LoadedFont*> chains_[3];
};

// Loads each fallback font; failures are skipped with a warning carrying `index` and `len`.
std::vector<LoadedFont> load_fallback_fonts(std::span<const FallbackFont> fonts);

// The style's ordered font list.
std::span<const LoadedFont* const> font_chain(const FontSet& set, TextStyle style) noexcept;

// True when one of the font's Unicode character maps maps the character to a glyph.
bool has_glyph(const LoadedFont& font, char32_t c);

// The text with every character that no font of the style's chain covers replaced by its
// first covered look-alike (no-break space → space, en dash → "-", "…" → ".", …); marks,
// joiners, selectors and control characters stay. Invalid UTF-8 bytes become U+FFFD.
std::string prepare_text(const FontSet& set, TextStyle style, std::string_view text);

// A stretch of text set in one font of the chain (byte offsets, end exclusive).
struct FontRun {
    std::size_t font = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const FontRun&) const = default;
};

struct ShapedGlyph {
    std::uint32_t id = 0;
    std::size_t start = 0;  // the glyph's text range in the whole text
    std::size_t end = 0;
    float x_advance = 0;    // in em, letter spacing included
    float x_offset = 0;
    float y_offset = 0;     // in em, upward
    float y_advance = 0;
};

struct ShapedRun {
    std::vector<ShapedGlyph> glyphs;  // in visual order
    std::size_t font = 0;             // position in the chain
    float width = 0;                  // points: the x advances times the size
    std::size_t start = 0;            // the run's text range
    std::size_t end = 0;
    bool right_to_left = false;
};

// Contiguous runs covering the whole text, one font each, in text order.
std::vector<FontRun> split_runs(const FontSet& set, TextStyle style, std::string_view text);

// The runs shaped at `size` points with `spacing` points added after every glyph, in the
// order they stand on the line, left to right. A run of one font is split where the text's
// direction changes (Unicode's bidirectional algorithm, the line's direction taken from its
// first strong character), so a right-to-left line puts its first word at the right and a
// number or a Latin name inside it reads where a reader of the script expects it; and where
// its script changes, so each script is shaped by its own rules.
std::vector<ShapedRun> shape_text(const FontSet& set, TextStyle style, std::string_view text, float size,
                                  float spacing);

// The advance width of the text in points.
float measure_text(const FontSet& set, TextStyle style, std::string_view text, float size, float spacing);

}  // namespace rure::reports::text
