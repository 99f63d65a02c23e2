#include <rure/reports/text.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_TRUETYPE_TABLES_H
#include <cairo-ft.h>
#include <cairo.h>
#include <fmt/format.h>
#include <hb-ft.h>
#include <hb.h>

#include <rerud/base/log.hpp>

namespace rure::reports::text {

namespace {

// The memory of one font's FreeType library. cairo 1.16 keeps the axis description of every
// variable face it is given (FT_Get_MM_Var) and never returns it; the blocks still held when
// the library ends are released with it, so no export leaves memory behind.
class LibraryMemory {
public:
    LibraryMemory() {
        record_.user = this;
        record_.alloc = [](FT_Memory memory, long size) -> void* {
            return static_cast<LibraryMemory*>(memory->user)->allocate(static_cast<std::size_t>(size));
        };
        record_.free = [](FT_Memory memory, void* block) { static_cast<LibraryMemory*>(memory->user)->release(block); };
        record_.realloc = [](FT_Memory memory, long, long size, void* block) -> void* {
            return static_cast<LibraryMemory*>(memory->user)->reallocate(block, static_cast<std::size_t>(size));
        };
    }
    LibraryMemory(const LibraryMemory&) = delete;
    LibraryMemory& operator=(const LibraryMemory&) = delete;
    ~LibraryMemory() {
        for (void* block : blocks_) std::free(block);
    }
    FT_Memory memory() noexcept { return &record_; }

private:
    void* allocate(std::size_t size) {
        void* block = std::malloc(size);
        if (block != nullptr) {
            std::lock_guard lock(mutex_);
            blocks_.insert(block);
        }
        return block;
    }
    void release(void* block) {
        if (block == nullptr) return;
        {
            std::lock_guard lock(mutex_);
            blocks_.erase(block);
        }
        std::free(block);
    }
    void* reallocate(void* block, std::size_t size) {
        void* moved = std::realloc(block, size);
        if (moved != nullptr) {
            std::lock_guard lock(mutex_);
            blocks_.erase(block);
            blocks_.insert(moved);
        }
        return moved;
    }

    FT_MemoryRec_ record_{};
    std::mutex mutex_;
    std::unordered_set<void*> blocks_;
};

}  // namespace

// The FreeType library and face of one font, kept alive by the LoadedFont and by cairo (which
// may hold a font face in its caches after the rendering ends).
struct LoadedFont::Keeper {
    LibraryMemory memory;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::shared_ptr<const void> owner;  // the font bytes, when they are not the program's own

    Keeper() = default;
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;
    ~Keeper() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_Library(library);
    }

    bool open_library() {
        if (FT_New_Library(memory.memory(), &library) != 0) return false;
        FT_Add_Default_Modules(library);
        FT_Set_Default_Properties(library);
        return true;
    }
};

namespace {

const cairo_user_data_key_t kKeeperKey{};

void release_keeper(void* data) { delete static_cast<std::shared_ptr<LoadedFont::Keeper>*>(data); }

// The descender of the face's metrics as a fraction of the em: OS/2 typographic with
// USE_TYPO_METRICS (version 4 or later), else hhea, else OS/2 typographic, else the Windows
// descent. FreeType has applied the metric variations of a variable face to these values.
float descender_ratio_of(FT_Face face, float units_per_em) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    const bool has_os2 = os2 != nullptr && os2->version != 0xFFFF;
    double descender = 0;
    if (has_os2 && os2->version >= 4 && (os2->fsSelection & (1u << 7)) != 0) descender = os2->sTypoDescender;
    else if (hhea != nullptr && hhea->Descender != 0) descender = hhea->Descender;
    else if (has_os2 && os2->sTypoDescender != 0) descender = os2->sTypoDescender;
    else if (has_os2) descender = -static_cast<double>(os2->usWinDescent);
    return static_cast<float>(std::fabs(descender) / units_per_em);
}

// Sets the weight axis (others at their defaults); false when the face has no weight axis.
bool set_weight(FT_Library library, FT_Face face, float weight) {
    if (!FT_HAS_MULTIPLE_MASTERS(face)) return false;
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(face, &mm) != 0 || mm == nullptr) return false;
    std::vector<FT_Fixed> coords(mm->num_axis);
    bool found = false;
    for (FT_UInt i = 0; i < mm->num_axis; ++i) {
        coords[i] = mm->axis[i].def;
        if (mm->axis[i].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) {
            const auto wanted = static_cast<FT_Fixed>(std::lround(weight * 65536.0f));
            coords[i] = std::clamp(wanted, mm->axis[i].minimum, mm->axis[i].maximum);
            found = true;
        }
    }
    const bool set = found && FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data()) == 0;
    FT_Done_MM_Var(library, mm);
    return set;
}

bool is_unicode_map(FT_CharMap map) {
    if (map->platform_id == 0) return true;
    if (map->platform_id != 3) return false;
    if (map->encoding_id == 1) return true;
    if (map->encoding_id != 10) return false;
    const FT_Long format = FT_Get_CMap_Format(map);
    return format == 12 || format == 13;
}

}  // namespace

LoadedFont::LoadedFont(LoadedFont&& other) noexcept { *this = std::move(other); }

LoadedFont& LoadedFont::operator=(LoadedFont&& other) noexcept {
    if (this != &other) {
        release();
        keeper_ = std::move(other.keeper_);
        shaper_ = std::exchange(other.shaper_, nullptr);
        pdf_face_ = std::exchange(other.pdf_face_, nullptr);
        unicode_charmaps_ = std::move(other.unicode_charmaps_);
        units_per_em_ = other.units_per_em_;
        descender_ratio_ = other.descender_ratio_;
        variations_ = std::move(other.variations_);
    }
    return *this;
}

LoadedFont::~LoadedFont() { release(); }

void LoadedFont::release() noexcept {
    if (shaper_ != nullptr) hb_font_destroy(shaper_);
    shaper_ = nullptr;
    if (pdf_face_ != nullptr) cairo_font_face_destroy(pdf_face_);
    pdf_face_ = nullptr;
    keeper_.reset();
}

std::optional<LoadedFont> LoadedFont::load(std::span<const std::uint8_t> bytes, std::uint32_t index,
                                           std::shared_ptr<const void> owner, std::optional<float> weight) {
    // The face in the lower 16 bits, a variable font's named instance (counted from 1) in bits
    // 16 to 30, as fontconfig prints it and FreeType takes it.
    if (bytes.empty() || index > 0x7FFFFFFF) return std::nullopt;
    LoadedFont font;
    auto keeper = std::make_shared<Keeper>();
    keeper->owner = std::move(owner);
    if (!keeper->open_library()) return std::nullopt;
    if (FT_New_Memory_Face(keeper->library, bytes.data(), static_cast<FT_Long>(bytes.size()),
                           static_cast<FT_Long>(index), &keeper->face) != 0)
        return std::nullopt;
    FT_Face face = keeper->face;
    font.keeper_ = keeper;

    if (weight && set_weight(keeper->library, face, *weight)) font.variations_ = fmt::format("wght={}", *weight);

    // The shaper reads the glyphs from the font's own tables: a face FreeType opens without
    // them (a bitmap or Type 1 font) would claim its characters and set each as glyph 0.
    hb_face_t* hb_face = hb_ft_face_create_referenced(face);
    font.shaper_ = hb_font_create(hb_face);
    const unsigned upem = hb_face_get_upem(hb_face);
    const unsigned glyphs = hb_face_get_glyph_count(hb_face);
    hb_face_destroy(hb_face);
    if (font.shaper_ == hb_font_get_empty() || upem == 0 || glyphs == 0) return std::nullopt;  // released with font
    font.units_per_em_ = face->units_per_EM > 0 ? static_cast<float>(face->units_per_EM) : static_cast<float>(upem);
    const int scale = static_cast<int>(font.units_per_em_);
    hb_font_set_scale(font.shaper_, scale, scale);
    if (!font.variations_.empty()) {
        const hb_variation_t variation{HB_TAG('w', 'g', 'h', 't'), *weight};
        hb_font_set_variations(font.shaper_, &variation, 1);
    }

    font.pdf_face_ = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
    if (cairo_font_face_status(font.pdf_face_) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    auto* shared = new std::shared_ptr<Keeper>(keeper);
    if (cairo_font_face_set_user_data(font.pdf_face_, &kKeeperKey, shared, &release_keeper) != CAIRO_STATUS_SUCCESS) {
        delete shared;
        return std::nullopt;
    }
    // The writer must be able to set the face at a size.
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_matrix_t size;
    cairo_matrix_init_scale(&size, 10, 10);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_scaled_font_t* probe = cairo_scaled_font_create(font.pdf_face_, &size, &identity, options);
    const bool usable = cairo_scaled_font_status(probe) == CAIRO_STATUS_SUCCESS;
    cairo_scaled_font_destroy(probe);
    cairo_font_options_destroy(options);
    if (!usable) return std::nullopt;

    for (int i = 0; i < face->num_charmaps; ++i)
        if (is_unicode_map(face->charmaps[i])) font.unicode_charmaps_.push_back(i);
    font.descender_ratio_ = descender_ratio_of(face, font.units_per_em_);
    return font;
}

bool LoadedFont::covers(char32_t c) const {
    if (!keeper_) return false;
    FT_Face face = keeper_->face;
    for (int i : unicode_charmaps_) {
        if (face->charmap != face->charmaps[i] && FT_Set_Charmap(face, face->charmaps[i]) != 0) continue;
        if (FT_Get_Char_Index(face, static_cast<FT_ULong>(c)) != 0) return true;
    }
    return false;
}

std::optional<LoadedFont> load_font(std::span<const std::uint8_t> bytes, std::uint32_t index,
                                    std::shared_ptr<const void> owner, std::optional<float> weight) {
    return LoadedFont::load(bytes, index, std::move(owner), weight);
}

bool has_glyph(const LoadedFont& font, char32_t c) { return font.covers(c); }

std::vector<LoadedFont> load_fallback_fonts(std::span<const FallbackFont> fonts) {
    std::vector<LoadedFont> loaded;
    for (const FallbackFont& font : fonts) {
        const std::span<const std::uint8_t> bytes =
            font.data ? std::span<const std::uint8_t>(*font.data) : std::span<const std::uint8_t>();
        if (auto parsed = load_font(bytes, font.index, font.data)) {
            loaded.push_back(std::move(*parsed));
        } else {
            rerud::base::log::get("rure_reports::text")
                ->warn("fallback font skipped: not a parsable font index={} len={}", font.index, bytes.size());
        }
    }
    return loaded;
}

namespace {

std::optional<float> weight_of(EmbeddedFont font) {
    switch (font) {
        case EmbeddedFont::JostBold:
        case EmbeddedFont::JostBoldLatinExt: return 700.0f;
        case EmbeddedFont::HankenSemiBold:
        case EmbeddedFont::HankenSemiBoldLatinExt: return 600.0f;
        case EmbeddedFont::HankenRegular:
        case EmbeddedFont::HankenRegularLatinExt: return 400.0f;
        case EmbeddedFont::FallbackRegular:
        case EmbeddedFont::FallbackBold: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

rerud::base::expected<FontSet, EmbeddedFont> FontSet::load(std::span<const FallbackFont> fallbacks) {
    FontSet set;
    set.fallbacks_ = load_fallback_fonts(fallbacks);
    set.embedded_.reserve(kEmbeddedFontCount);
    for (std::size_t i = 0; i < kEmbeddedFontCount; ++i) {
        const auto which = static_cast<EmbeddedFont>(i);
        auto font = load_font(embedded_font_data(which), 0, {}, weight_of(which));
        if (!font) return rerud::base::unexpected(which);
        set.embedded_.push_back(std::move(*font));
    }
    auto chain = [&](EmbeddedFont primary, EmbeddedFont extended, EmbeddedFont last) {
        std::vector<const LoadedFont*> fonts = {&set.embedded(primary), &set.embedded(extended)};
        for (const LoadedFont& f : set.fallbacks_) fonts.push_back(&f);
        fonts.push_back(&set.embedded(last));
        return fonts;
    };
    set.chains_[0] = chain(EmbeddedFont::JostBold, EmbeddedFont::JostBoldLatinExt, EmbeddedFont::FallbackBold);
    set.chains_[1] = chain(EmbeddedFont::HankenSemiBold, EmbeddedFont::HankenSemiBoldLatinExt, EmbeddedFont::FallbackBold);
    set.chains_[2] = chain(EmbeddedFont::HankenRegular, EmbeddedFont::HankenRegularLatinExt, EmbeddedFont::FallbackRegular);
    return set;
}

std::span<const LoadedFont* const> font_chain(const FontSet& set, TextStyle style) noexcept { return set.chain(style); }

}  // namespace rure::reports::text
