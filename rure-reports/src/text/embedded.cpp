#include <rure/reports/text.hpp>

// The font files, placed in the program's read-only data at build time (see
// cmake/embed_fonts.cmake): Jost and Hanken Grotesk as the WOFF2 files of the web UI's font
// packages, read by FreeType directly, and DejaVu Sans from the system's fonts-dejavu-core.
extern "C" {
extern const unsigned char rure_reports_font_jost_latin[], rure_reports_font_jost_latin_end[];
extern const unsigned char rure_reports_font_jost_latin_ext[], rure_reports_font_jost_latin_ext_end[];
extern const unsigned char rure_reports_font_hanken_latin[], rure_reports_font_hanken_latin_end[];
extern const unsigned char rure_reports_font_hanken_latin_ext[], rure_reports_font_hanken_latin_ext_end[];
extern const unsigned char rure_reports_font_dejavu_sans[], rure_reports_font_dejavu_sans_end[];
extern const unsigned char rure_reports_font_dejavu_sans_bold[], rure_reports_font_dejavu_sans_bold_end[];
}

namespace rure::reports::text {
namespace {

std::span<const std::uint8_t> bytes(const unsigned char* begin, const unsigned char* end) noexcept {
    return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::string_view embedded_font_name(EmbeddedFont font) noexcept {
    switch (font) {
        case EmbeddedFont::JostBold: return "JostBold";
        case EmbeddedFont::JostBoldLatinExt: return "JostBoldLatinExt";
        case EmbeddedFont::HankenSemiBold: return "HankenSemiBold";
        case EmbeddedFont::HankenSemiBoldLatinExt: return "HankenSemiBoldLatinExt";
        case EmbeddedFont::HankenRegular: return "HankenRegular";
        case EmbeddedFont::HankenRegularLatinExt: return "HankenRegularLatinExt";
        case EmbeddedFont::FallbackRegular: return "FallbackRegular";
        case EmbeddedFont::FallbackBold: return "FallbackBold";
    }
    return "unknown";
}

std::span<const std::uint8_t> embedded_font_data(EmbeddedFont font) noexcept {
    switch (font) {
        case EmbeddedFont::JostBold: return bytes(rure_reports_font_jost_latin, rure_reports_font_jost_latin_end);
        case EmbeddedFont::JostBoldLatinExt:
            return bytes(rure_reports_font_jost_latin_ext, rure_reports_font_jost_latin_ext_end);
        case EmbeddedFont::HankenSemiBold:
        case EmbeddedFont::HankenRegular:
            return bytes(rure_reports_font_hanken_latin, rure_reports_font_hanken_latin_end);
        case EmbeddedFont::HankenSemiBoldLatinExt:
        case EmbeddedFont::HankenRegularLatinExt:
            return bytes(rure_reports_font_hanken_latin_ext, rure_reports_font_hanken_latin_ext_end);
        case EmbeddedFont::FallbackRegular:
            return bytes(rure_reports_font_dejavu_sans, rure_reports_font_dejavu_sans_end);
        case EmbeddedFont::FallbackBold:
            return bytes(rure_reports_font_dejavu_sans_bold, rure_reports_font_dejavu_sans_bold_end);
    }
    return {};
}

}  // namespace rure::reports::text
