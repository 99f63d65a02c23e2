// The export side of the PDF timesheet and the error texts of all exports: rendering with the
// system fallback fonts and, when that fails, once more without them (a font the system
// offers may still be refused by the PDF writer, and that must not cost the user the export);
// and the localised text of a failed export, "Export failed: " followed by the error.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <system_error>

#include <rure/reports/pdf.hpp>

namespace rure::reports {

using PdfResult = rerud::base::expected<pdf::PdfBytes, pdf::PdfError>;

// One rendering with the given fallback fonts.
using PdfRenderer = std::function<PdfResult(std::span<const text::FallbackFont> fallbacks)>;

// Renders with the fonts; when there were fonts and that failed (for any reason), logs the
// warning "PDF export: the system fallback fonts were refused ({error}); rendering again
// without them" with the field fonts={count} and renders once more with no fallback fonts,
// returning that result. Never a third attempt; an empty list is never retried.
PdfResult render_with_font_fallback(std::span<const text::FallbackFont> fonts, const PdfRenderer& render);

// The same over pdf::render_timesheet.
PdfResult render_pdf_with_font_fallback(const pdf::TimesheetData& data, const DisplayLocale& locale,
                                        const ReportTexts& texts, Date created,
                                        std::span<const text::FallbackFont> fonts);

// "menubar.export.error" in the UI language, ": " and the rendering error's text.
std::string pdf_export_error_message(const ReportTexts& texts, const pdf::PdfError& error);

// "menubar.export.error" in the UI language, ": " and the system's description of the failed
// file operation.
std::string export_error_message(const ReportTexts& texts, const std::error_code& error);

}  // namespace rure::reports
