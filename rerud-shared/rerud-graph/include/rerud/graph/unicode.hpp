// The Unicode character facts the suite's text handling needs, answered from compact tables
// generated out of ICU's data (tools/unicode_tables_gen.cpp writes src/unicode/tables.cpp), so
// that a program using them carries a few dozen kilobytes instead of ICU's whole data table.
// Code points past U+10FFFF have none of the properties.
#pragma once

namespace rerud::graph::unicode {

// General category Cf (bidi controls, zero-width characters, ...).
bool is_format(char32_t cp);

// A letter or digit for search words: Alphabetic, or a number of category Nd, Nl or No.
bool is_alphanumeric(char32_t cp);

// General category M: a combining mark (Mn, Mc, Me), which belongs to the character before it.
bool is_mark(char32_t cp);

// The properties Cased and Case_Ignorable, which decide the lower case of a final capital sigma.
bool is_cased(char32_t cp);
bool is_case_ignorable(char32_t cp);

}  // namespace rerud::graph::unicode
