#include <rure/reports/export.hpp>

#include <rerud/base/log.hpp>
#include <rure/core/calc/l10n.hpp>

namespace rure::reports {
namespace {

std::string export_failed(const ReportTexts& texts, std::string_view detail) {
    std::string message = core::calc::l10n::format(texts.text("menubar.export.error"), {});
    message.append(": ").append(detail);
    return message;
}

}  // namespace

PdfResult render_with_font_fallback(std::span<const text::FallbackFont> fonts, const PdfRenderer& render) {
    PdfResult first = render(fonts);
    if (first || fonts.empty()) return first;
    rerud::base::log::get("rure_app::commands::reports")
        ->warn("PDF export: the system fallback fonts were refused ({}); rendering again without them fonts={}",
               first.error().text(), fonts.size());
    return render({});
}

PdfResult render_pdf_with_font_fallback(const pdf::TimesheetData& data, const DisplayLocale& locale,
                                        const ReportTexts& texts, Date created,
                                        std::span<const text::FallbackFont> fonts) {
    return render_with_font_fallback(fonts, [&](std::span<const text::FallbackFont> fallbacks) {
        return pdf::render_timesheet(data, locale, texts, created, fallbacks);
    });
}

std::string pdf_export_error_message(const ReportTexts& texts, const pdf::PdfError& error) {
    return export_failed(texts, error.text());
}

std::string export_error_message(const ReportTexts& texts, const std::error_code& error) {
    return export_failed(texts, error.message());
}

}  // namespace rure::reports
