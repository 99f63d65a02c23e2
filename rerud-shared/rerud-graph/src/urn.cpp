#include <rerud/graph/urn.hpp>

namespace rerud::graph {

namespace {
constexpr std::string_view kPrefix = "rerud:";
}

std::optional<SuiteApp> parse_suite_app(std::string_view text) noexcept {
    if (text == "riri") return SuiteApp::riri;
    if (text == "rure") return SuiteApp::rure;
    if (text == "zuruz") return SuiteApp::zuruz;
    if (text == "core") return SuiteApp::core;
    if (text == "zar") return SuiteApp::zar;
    return std::nullopt;
}

std::string_view suite_app_name(SuiteApp app) noexcept {
    switch (app) {
        case SuiteApp::riri: return "riri";
        case SuiteApp::rure: return "rure";
        case SuiteApp::zuruz: return "zuruz";
        case SuiteApp::core: return "core";
        case SuiteApp::zar: return "zar";
    }
    return "";
}

std::optional<UrnView> UrnView::parse(std::string_view text) noexcept {
    if (text.size() < kPrefix.size() || text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string_view rest = text.substr(kPrefix.size());
    auto first = rest.find('/');
    if (first == std::string_view::npos) return std::nullopt;
    auto app = parse_suite_app(rest.substr(0, first));
    if (!app) return std::nullopt;
    std::string_view after = rest.substr(first + 1);
    auto second = after.find('/');
    if (second == std::string_view::npos) return std::nullopt;
    UrnView view;
    view.app = *app;
    view.type = after.substr(0, second);
    view.id = after.substr(second + 1);
    if (view.type.empty() || view.id.empty()) return std::nullopt;
    return view;
}

std::optional<Urn> Urn::parse(std::string_view text) {
    auto view = UrnView::parse(text);
    if (!view) return std::nullopt;
    return view->to_urn();
}

std::string Urn::to_string() const {
    std::string out;
    auto name = suite_app_name(app);
    out.reserve(kPrefix.size() + name.size() + type.size() + id.size() + 2);
    out.append(kPrefix).append(name).append("/").append(type).append("/").append(id);
    return out;
}

std::ostream& operator<<(std::ostream& os, const Urn& urn) { return os << urn.to_string(); }
std::ostream& operator<<(std::ostream& os, SuiteApp app) { return os << suite_app_name(app); }

}  // namespace rerud::graph
