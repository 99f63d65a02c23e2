#include "rure/app/integrations/companion/catalog_state.hpp"

#include <exception>
#include <fstream>
#include <iterator>

#include <rure/app/ipc/text_reader.hpp>

namespace rure::app::integrations::companion {

namespace {

// The whole file; none when it is missing, not a regular file or cannot be read.
std::optional<std::string> catalog_state_read_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<CatalogState> parse_catalog_state(std::string_view text) {
    auto decoded = ipc::from_text<CatalogState>(text);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

std::shared_ptr<CompanionState> CatalogState::load(const std::filesystem::path& folder, storage::Store store,
                                                   std::shared_ptr<BookingNotice> notice) {
    std::filesystem::path path = folder / kCatalogStateFile;
    std::optional<CatalogState> state;
    if (const auto text = catalog_state_read_file(path)) state = parse_catalog_state(*text);
    return std::make_shared<CompanionState>(std::move(path), std::move(store), std::move(notice), std::move(state));
}

}  // namespace rure::app::integrations::companion
