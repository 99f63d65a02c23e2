// The compiled locale table: 352 records in byte order of their tags, read from the CLDR data of ICU 72.1 (CLDR 42.0) by tools/locale_table_gen.cpp.
// Generated file: change the generator and run the target rure-reports-locale-table.
#include "locale/locale_table.hpp"

namespace rure::reports::detail {
namespace {

constexpr std::string_view kPeriods0[] = {"vm.", "nm."};
constexpr std::string_view kPeriods1[] = {"AN", "EW"};
constexpr std::string_view kPeriods2[] = {"ጥዋት", "ከሰዓት"};
constexpr std::string_view kPeriods3[] = {"AM", "PM"};
constexpr std::string_view kPeriods4[] = {"пр.об.", "сл.об."};
constexpr std::string_view kPeriods5[] = {"A.M.", "G.M."};
constexpr std::string_view kPeriods6[] = {"prijepodne", "popodne"};
constexpr std::string_view kPeriods7[] = {"прије подне", "послије подне"};
constexpr std::string_view kPeriods8[] = {"a.\u00A0m.", "p.\u00A0m."};
constexpr std::string_view kPeriods9[] = {"dop.", "odp."};
constexpr std::string_view kPeriods10[] = {"yb", "yh"};
constexpr std::string_view kPeriods11[] = {"ŋdi", "ɣetrɔ"};
constexpr std::string_view kPeriods12[] = {"π.μ.", "μ.μ."};
constexpr std::string_view kPeriods13[] = {"am", "pm"};
constexpr std::string_view kPeriods14[] = {"a.m.", "p.m."};
constexpr std::string_view kPeriods15[] = {"atm", "ptm"};
constexpr std::string_view kPeriods16[] = {"subaka", "kikiiɗe"};
constexpr std::string_view kPeriods17[] = {"ap.", "ip."};
constexpr std::string_view kPeriods18[] = {"r.n.", "i.n."};
constexpr std::string_view kPeriods19[] = {"m", "f"};
constexpr std::string_view kPeriods20[] = {"am Vormittag", "am Namittag"};
constexpr std::string_view kPeriods21[] = {"Safiya", "Yamma"};
constexpr std::string_view kPeriods22[] = {"לפנה״צ", "אחה״צ"};
constexpr std::string_view kPeriods23[] = {"de.", "du."};
constexpr std::string_view kPeriods24[] = {"N’ụtụtụ", "N’abali"};
constexpr std::string_view kPeriods25[] = {"ꎸꄑ", "ꁯꋒ"};
constexpr std::string_view kPeriods26[] = {"f.h.", "e.h."};
constexpr std::string_view kPeriods27[] = {"午前", "午後"};
constexpr std::string_view kPeriods28[] = {"Isuk", "Wengi"};
constexpr std::string_view kPeriods29[] = {"Kiroko", "Hwaĩ-inĩ"};
constexpr std::string_view kPeriods30[] = {"ಪೂರ\u0CCDವಾಹ\u0CCDನ", "ಅಪರಾಹ\u0CCDನ"};
constexpr std::string_view kPeriods31[] = {"오전", "오후"};
constexpr std::string_view kPeriods32[] = {"BN", "PN"};
constexpr std::string_view kPeriods33[] = {"таңкы", "түштөн кийинки"};
constexpr std::string_view kPeriods34[] = {"moies", "nomëttes"};
constexpr std::string_view kPeriods35[] = {"ntɔ\u0301ngɔ\u0301", "mpókwa"};
constexpr std::string_view kPeriods36[] = {"ກ\u0EC8ອນທ\u0EC8ຽງ", "ຫ\u0EBC\u0EB1ງທ\u0EC8ຽງ"};
constexpr std::string_view kPeriods37[] = {"priešpiet", "popiet"};
constexpr std::string_view kPeriods38[] = {"Dinda", "Dilolo"};
constexpr std::string_view kPeriods39[] = {"priekšpusdienā", "pēcpusdienā"};
constexpr std::string_view kPeriods40[] = {"претпл.", "попл."};
constexpr std::string_view kPeriods41[] = {"ү.ө.", "ү.х."};
constexpr std::string_view kPeriods42[] = {"PG", "PTG"};
constexpr std::string_view kPeriods43[] = {"WD", "WB"};
constexpr std::string_view kPeriods44[] = {"ӕмбисбоны размӕ", "ӕмбисбоны фӕстӕ"};
constexpr std::string_view kPeriods45[] = {"ਪ\u0A42.ਦ\u0A41.", "ਬਾ.ਦ\u0A41."};
constexpr std::string_view kPeriods46[] = {"da manhã", "da tarde"};
constexpr std::string_view kPeriods47[] = {"Z.MU.", "Z.MW."};
constexpr std::string_view kPeriods48[] = {"iđitbeaivet", "eahketbeaivet"};
constexpr std::string_view kPeriods49[] = {"ib", "eb"};
constexpr std::string_view kPeriods50[] = {"ND", "LK"};
constexpr std::string_view kPeriods51[] = {"පෙ.ව.", "ප.ව."};
constexpr std::string_view kPeriods52[] = {"dop.", "pop."};
constexpr std::string_view kPeriods53[] = {"GH", "GD"};
constexpr std::string_view kPeriods54[] = {"e paradites", "e pasdites"};
constexpr std::string_view kPeriods55[] = {"прије подне", "по подне"};
constexpr std::string_view kPeriods56[] = {"prije podne", "po podne"};
constexpr std::string_view kPeriods57[] = {"fm", "em"};
constexpr std::string_view kPeriods58[] = {"முற\u0BCDபகல\u0BCD", "பிற\u0BCDபகல\u0BCD"};
constexpr std::string_view kPeriods59[] = {"ቅ.ቀ.", "ድ.ቀ."};
constexpr std::string_view kPeriods60[] = {"günortadan öň", "günortadan soň"};
constexpr std::string_view kPeriods61[] = {"hengihengi", "efiafi"};
constexpr std::string_view kPeriods62[] = {"ÖÖ", "ÖS"};
constexpr std::string_view kPeriods63[] = {"چۈشتىن بۇرۇن", "چۈشتىن كېيىن"};
constexpr std::string_view kPeriods64[] = {"дп", "пп"};
constexpr std::string_view kPeriods65[] = {"TO", "TK"};
constexpr std::string_view kPeriods66[] = {"ТО", "ТК"};
constexpr std::string_view kPeriods67[] = {"SA", "CH"};
constexpr std::string_view kPeriods68[] = {"Sub", "Ngo"};
constexpr std::string_view kPeriods69[] = {"פ\u05BFא\u05B7רמיטא\u05B8ג", "נא\u05B8כמיטא\u05B8ג"};
constexpr std::string_view kPeriods70[] = {"Àárọ\u0300", "Ọ\u0300sán"};
constexpr std::string_view kPeriods71[] = {"Àárɔ\u0300", "Ɔ\u0300sán"};
constexpr std::string_view kPeriods72[] = {"上午", "下午"};
constexpr std::string_view kPeriods73[] = {"凌晨", "凌晨", "凌晨", "凌晨", "凌晨", "清晨", "清晨", "清晨", "上午", "上午", "上午", "上午", "中午", "下午", "下午", "下午", "下午", "下午", "下午", "晚上", "晚上", "晚上", "晚上", "晚上"};

constexpr CurrencySymbol kSymbols0[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}, {"ZAR", "R"}};
constexpr CurrencySymbol kSymbols1[] = {{"NAD", "$"}};
constexpr CurrencySymbol kSymbols2[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"GHS", "GH₵"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols3[] = {{"AUD", "AU$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"ETB", "ብር"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols4[] = {{"AUD", "A$"}, {"AZN", "₼"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols5[] = {{"AUD", "A$"}, {"BYN", "Br"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"RUB", "₽"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols6[] = {{"BGN", "лв."}, {"EUR", "€"}, {"USD", "щ.д."}, {"XAF", "FCFA"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols7[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols8[] = {{"AUD", "$A"}, {"CAD", "$CA"}, {"EUR", "€"}, {"GBP", "£ RU"}, {"HKD", "$ HK"}, {"INR", "₹"}, {"MXN", "MX$"}, {"NZD", "$ ZN"}, {"USD", "$ SU"}, {"XAF", "FCFA"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols9[] = {{"BAM", "KM"}, {"EUR", "€"}, {"HRK", "kn"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"RSD", "din."}, {"THB", "฿"}, {"TWD", "NT$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XOF", "F\u202FCFA"}};
constexpr CurrencySymbol kSymbols10[] = {{"AUD", "A$"}, {"BAM", "КМ"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"CZK", "Кч"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"PLN", "зл"}, {"RSD", "дин."}, {"TRY", "Тл"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols11[] = {{"AUD", "AU$"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols12[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"RUB", "₽"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols13[] = {{"AUD", "AU$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"CZK", "Kč"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"TWD", "NT$"}, {"USD", "US$"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols14[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols15[] = {{"AUD", "AU$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"DKK", "kr."}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols16[] = {{"AUD", "AU$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols17[] = {{"EUR", "EUR"}};
constexpr CurrencySymbol kSymbols18[] = {{"AUD", "AU$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"GHS", "GH₵"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols19[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols20[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols21[] = {{"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols22[] = {{"JPY", "JP¥"}, {"USD", "US$"}, {"XCD", "$"}};
constexpr CurrencySymbol kSymbols23[] = {{"AUD", "$"}, {"BRL", "BRL"}, {"CAD", "CAD"}, {"CNY", "CNY"}, {"EUR", "EUR"}, {"GBP", "GBP"}, {"HKD", "HKD"}, {"ILS", "ILS"}, {"INR", "INR"}, {"JPY", "JPY"}, {"KRW", "KRW"}, {"MXN", "MXN"}, {"NZD", "NZD"}, {"PHP", "PHP"}, {"SCR", "Rs"}, {"TWD", "TWD"}, {"USD", "USD"}, {"VND", "VND"}, {"XAF", "XAF"}, {"XCD", "XCD"}, {"XOF", "XOF"}, {"XPF", "CFP"}};
constexpr CurrencySymbol kSymbols24[] = {{"BBD", "$"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols25[] = {{"BIF", "FBu"}};
constexpr CurrencySymbol kSymbols26[] = {{"BMD", "$"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols27[] = {{"BSD", "$"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols28[] = {{"BWP", "P"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols29[] = {{"BZD", "$"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols30[] = {{"CAD", "$"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols31[] = {{"AUD", "$"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols32[] = {{"JPY", "JP¥"}, {"NZD", "$"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols33[] = {{"DKK", "kr."}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols34[] = {{"ERN", "Nfk"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols35[] = {{"FJD", "$"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols36[] = {{"FKP", "£"}, {"GBP", "GB£"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols37[] = {{"GHS", "GH₵"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols38[] = {{"GBP", "GB£"}, {"GIP", "£"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols39[] = {{"GMD", "D"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols40[] = {{"GYD", "$"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols41[] = {{"JPY", "JP¥"}};
constexpr CurrencySymbol kSymbols42[] = {{"JMD", "$"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols43[] = {{"JPY", "JP¥"}, {"KES", "Ksh"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols44[] = {{"JPY", "JP¥"}, {"KYD", "$"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols45[] = {{"JPY", "JP¥"}, {"LRD", "$"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols46[] = {{"JPY", "JP¥"}, {"USD", "US$"}, {"ZAR", "R"}};
constexpr CurrencySymbol kSymbols47[] = {{"JPY", "JP¥"}, {"MGA", "Ar"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols48[] = {{"JPY", "JP¥"}, {"MOP", "MOP$"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols49[] = {{"GBP", "GB£"}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols50[] = {{"JPY", "JP¥"}, {"MUR", "Rs"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols51[] = {{"JPY", "JP¥"}, {"MVR", "Rf"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols52[] = {{"JPY", "JP¥"}, {"MWK", "MK"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols53[] = {{"JPY", "JP¥"}, {"MYR", "RM"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols54[] = {{"JPY", "JP¥"}, {"NAD", "$"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols55[] = {{"JPY", "JP¥"}, {"NGN", "₦"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols56[] = {{"JPY", "JP¥"}, {"USD", "US$"}, {"VUV", "VT"}};
constexpr CurrencySymbol kSymbols57[] = {{"JPY", "JP¥"}, {"PGK", "K"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols58[] = {{"JPY", "JP¥"}, {"PKR", "Rs"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols59[] = {{"JPY", "JP¥"}, {"RWF", "RF"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols60[] = {{"JPY", "JP¥"}, {"SBD", "$"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols61[] = {{"JPY", "JP¥"}, {"SCR", "SR"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols62[] = {{"JPY", "JP¥"}, {"SEK", "kr"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols63[] = {{"JPY", "JP¥"}, {"SGD", "$"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols64[] = {{"GBP", "GB£"}, {"JPY", "JP¥"}, {"SHP", "£"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols65[] = {{"JPY", "JP¥"}, {"SLE", "Le"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols66[] = {{"GBP", "GB£"}, {"JPY", "JP¥"}, {"SSP", "£"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols67[] = {{"ANG", "NAf."}, {"JPY", "JP¥"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols68[] = {{"JPY", "JP¥"}, {"SZL", "E"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols69[] = {{"JPY", "JP¥"}, {"TOP", "T$"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols70[] = {{"JPY", "JP¥"}, {"TTD", "$"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols71[] = {{"JPY", "JP¥"}, {"TZS", "TSh"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols72[] = {{"JPY", "JP¥"}, {"UGX", "USh"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols73[] = {{"JPY", "JP¥"}, {"USD", "US$"}, {"WST", "WS$"}};
constexpr CurrencySymbol kSymbols74[] = {{"JPY", "JP¥"}, {"USD", "US$"}, {"ZMW", "K"}};
constexpr CurrencySymbol kSymbols75[] = {{"EUR", "€"}, {"THB", "฿"}, {"USD", "US$"}, {"VND", "₫"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols76[] = {{"EUR", "EUR"}, {"THB", "THB"}, {"USD", "USD"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols77[] = {{"ARS", "$"}, {"EUR", "EUR"}, {"THB", "THB"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols78[] = {{"BOB", "Bs"}, {"EUR", "EUR"}, {"THB", "THB"}, {"USD", "USD"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols79[] = {{"BRL", "R$"}, {"EUR", "EUR"}, {"THB", "THB"}, {"USD", "USD"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols80[] = {{"BZD", "$"}, {"EUR", "EUR"}, {"THB", "THB"}, {"USD", "USD"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols81[] = {{"CLP", "$"}, {"EUR", "EUR"}, {"THB", "THB"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols82[] = {{"COP", "$"}, {"EUR", "EUR"}, {"THB", "THB"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols83[] = {{"CRC", "₡"}, {"EUR", "EUR"}, {"THB", "THB"}, {"USD", "USD"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols84[] = {{"CUP", "$"}, {"EUR", "EUR"}, {"THB", "THB"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols85[] = {{"DOP", "RD$"}, {"EUR", "EUR"}, {"THB", "THB"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols86[] = {{"EUR", "EUR"}, {"THB", "THB"}, {"USD", "$"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols87[] = {{"XAF", "FCFA"}};
constexpr CurrencySymbol kSymbols88[] = {{"EUR", "EUR"}, {"GTQ", "Q"}, {"THB", "THB"}, {"USD", "USD"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols89[] = {{"EUR", "EUR"}, {"HNL", "L"}, {"THB", "THB"}, {"USD", "USD"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols90[] = {{"EUR", "EUR"}, {"MRU", "UM"}, {"MXN", "$"}, {"THB", "THB"}, {"USD", "USD"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols91[] = {{"EUR", "EUR"}, {"NIO", "C$"}, {"THB", "THB"}, {"USD", "USD"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols92[] = {{"EUR", "EUR"}, {"PAB", "B/."}, {"THB", "THB"}, {"USD", "USD"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols93[] = {{"EUR", "EUR"}, {"PEN", "S/"}, {"THB", "THB"}, {"USD", "USD"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols94[] = {{"PHP", "₱"}};
constexpr CurrencySymbol kSymbols95[] = {{"EUR", "EUR"}, {"PYG", "Gs."}, {"THB", "THB"}, {"USD", "USD"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols96[] = {{"EUR", "EUR"}, {"JPY", "¥"}, {"THB", "THB"}, {"USD", "$"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols97[] = {{"EUR", "EUR"}, {"THB", "THB"}, {"UYU", "$"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols98[] = {{"EUR", "EUR"}, {"THB", "THB"}, {"USD", "USD"}, {"VEF", "Bs."}, {"VES", "Bs.S"}, {"VND", "VND"}};
constexpr CurrencySymbol kSymbols99[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols100[] = {{"GNF", "FG"}};
constexpr CurrencySymbol kSymbols101[] = {{"MRU", "UM"}};
constexpr CurrencySymbol kSymbols102[] = {{"EUR", "€"}, {"GBP", "£"}, {"JPY", "¥"}, {"USD", "$"}, {"XAF", "FCFA"}, {"XOF", "F\u202FCFA"}};
constexpr CurrencySymbol kSymbols103[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols104[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"DKK", "kr"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols105[] = {{"DKK", "kr."}};
constexpr CurrencySymbol kSymbols106[] = {{"ARS", "$AR"}, {"AUD", "$AU"}, {"BMD", "$BM"}, {"BND", "$BN"}, {"BRL", "R$"}, {"BZD", "$BZ"}, {"CAD", "$CA"}, {"CLP", "$CL"}, {"COP", "$CO"}, {"EUR", "€"}, {"FJD", "$FJ"}, {"FKP", "£FK"}, {"GBP", "£GB"}, {"GIP", "£GI"}, {"ILS", "₪"}, {"INR", "₹"}, {"KRW", "₩"}, {"LBP", "£LB"}, {"MXN", "$MX"}, {"NAD", "$NA"}, {"NZD", "$NZ"}, {"SBD", "$SB"}, {"SGD", "$SG"}, {"SRD", "$SR"}, {"TTD", "$TT"}, {"USD", "$US"}, {"UYU", "$UY"}, {"VND", "₫"}, {"WST", "$WS"}, {"XAF", "FCFA"}, {"XOF", "F\u202FCFA"}, {"XPF", "FCFP"}};
constexpr CurrencySymbol kSymbols107[] = {{"ARS", "ARS"}, {"AUD", "$\u00A0AU"}, {"BMD", "BMD"}, {"BND", "BND"}, {"BZD", "BZD"}, {"CAD", "$"}, {"CLP", "CLP"}, {"CNY", "CN¥"}, {"COP", "COP"}, {"FJD", "FJD"}, {"FKP", "FKP"}, {"GBP", "£"}, {"GIP", "GIP"}, {"HKD", "$\u00A0HK"}, {"ILS", "ILS"}, {"INR", "INR"}, {"JPY", "¥"}, {"KRW", "KRW"}, {"LBP", "LBP"}, {"MXN", "MXN"}, {"NAD", "NAD"}, {"NZD", "$\u00A0NZ"}, {"SBD", "SBD"}, {"SGD", "$\u00A0SG"}, {"SRD", "SRD"}, {"TTD", "TTD"}, {"USD", "$\u00A0US"}, {"UYU", "UYU"}, {"VND", "VND"}, {"WST", "WST"}, {"XAF", "XAF"}, {"XOF", "XOF"}, {"XPF", "XPF"}};
constexpr CurrencySymbol kSymbols108[] = {{"CDF", "FC"}};
constexpr CurrencySymbol kSymbols109[] = {{"DJF", "Fdj"}};
constexpr CurrencySymbol kSymbols110[] = {{"DZD", "DA"}};
constexpr CurrencySymbol kSymbols111[] = {{"HTG", "G"}};
constexpr CurrencySymbol kSymbols112[] = {{"KMF", "CF"}};
constexpr CurrencySymbol kSymbols113[] = {{"MGA", "Ar"}};
constexpr CurrencySymbol kSymbols114[] = {{"MUR", "Rs"}};
constexpr CurrencySymbol kSymbols115[] = {{"VUV", "VT"}};
constexpr CurrencySymbol kSymbols116[] = {{"RWF", "RF"}};
constexpr CurrencySymbol kSymbols117[] = {{"SCR", "SR"}};
constexpr CurrencySymbol kSymbols118[] = {{"SYP", "LS"}};
constexpr CurrencySymbol kSymbols119[] = {{"TND", "DT"}};
constexpr CurrencySymbol kSymbols120[] = {{"AUD", "AU$"}, {"BRL", "R$"}, {"CAD", "C$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"FJD", "FJ$"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"SBD", "SI$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}};
constexpr CurrencySymbol kSymbols121[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "$MX"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols122[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NGN", "₦"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols123[] = {{"GHS", "GH₵"}};
constexpr CurrencySymbol kSymbols124[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "\u200ECN¥\u200E"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols125[] = {{"EUR", "€"}, {"HRK", "kn"}, {"XAF", "FCFA"}, {"XOF", "F\u202FCFA"}};
constexpr CurrencySymbol kSymbols126[] = {{"BAM", "KM"}};
constexpr CurrencySymbol kSymbols127[] = {{"HUF", "Ft"}, {"JPY", "¥"}, {"XAF", "FCFA"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols128[] = {{"AMD", "֏"}, {"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols129[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"RUB", "₽"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols130[] = {{"AUD", "AU$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"IDR", "Rp"}, {"ILS", "₪"}, {"INR", "Rs"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols131[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols132[] = {{"CNY", "CN¥"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"ISK", "kr."}, {"JPY", "JP¥"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols133[] = {{"AUD", "A$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"ILS", "₪"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"THB", "฿"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols134[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "元"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "￥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols135[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"IDR", "Rp"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols136[] = {{"BRL", "R$"}, {"CAD", "CA$"}, {"EUR", "€"}, {"GBP", "£"}, {"GEL", "₾"}, {"MXN", "MX$"}, {"TWD", "NT$"}, {"USD", "US$"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols137[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KES", "Ksh"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols138[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"KZT", "₸"}, {"LSL", "ЛСЛ"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"RUB", "₽"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols139[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"DKK", "kr."}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols140[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KHR", "៛"}, {"KRW", "₩"}, {"LSL", "ឡ\u17BCទ\u17B8"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols141[] = {{"AUD", "AU$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols142[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TRY", "₺"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols143[] = {{"CNY", "CN¥"}, {"EUR", "€"}, {"JPY", "JP¥"}, {"KGS", "сом"}, {"THB", "฿"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols144[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"UGX", "USh"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols145[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CDF", "FC"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols146[] = {{"AOA", "Kz"}};
constexpr CurrencySymbol kSymbols147[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"LAK", "₭"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols148[] = {{"EUR", "€"}};
constexpr CurrencySymbol kSymbols149[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MGA", "Ar"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols150[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols151[] = {{"BRL", "R$"}, {"CAD", "CA$"}, {"EUR", "€"}, {"MKD", "ден."}, {"MXN", "MX$"}, {"USD", "US$"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols152[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols153[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MNT", "₮"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols154[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MYR", "RM"}, {"NZD", "NZ$"}, {"TWD", "NT$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols155[] = {{"BND", "$"}};
constexpr CurrencySymbol kSymbols156[] = {{"IDR", "Rp"}};
constexpr CurrencySymbol kSymbols157[] = {{"SGD", "$"}};
constexpr CurrencySymbol kSymbols158[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols159[] = {{"EUR", "€"}, {"GBP", "£"}, {"NOK", "kr"}, {"XOF", "F\u202FCFA"}};
constexpr CurrencySymbol kSymbols160[] = {{"AUD", "AU$"}, {"BRL", "R$"}, {"CAD", "C$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"FJD", "FJ$"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"SBD", "SI$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}};
constexpr CurrencySymbol kSymbols161[] = {{"ANG", "NAf."}};
constexpr CurrencySymbol kSymbols162[] = {{"AWG", "Afl."}};
constexpr CurrencySymbol kSymbols163[] = {{"USD", "$"}};
constexpr CurrencySymbol kSymbols164[] = {{"SRD", "$"}};
constexpr CurrencySymbol kSymbols165[] = {{"EUR", "€"}, {"NOK", "kr"}, {"XOF", "F\u202FCFA"}};
constexpr CurrencySymbol kSymbols166[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"ETB", "Br"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols167[] = {{"KES", "Ksh"}};
constexpr CurrencySymbol kSymbols168[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols169[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"GEL", "₾"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols170[] = {{"GEL", "GEL"}, {"RUB", "₽"}};
constexpr CurrencySymbol kSymbols171[] = {{"BRL", "R$"}, {"EUR", "€"}, {"PLN", "zł"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols172[] = {{"AUD", "AU$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols173[] = {{"CVE", "\u200B"}};
constexpr CurrencySymbol kSymbols174[] = {{"MOP", "MOP$"}};
constexpr CurrencySymbol kSymbols175[] = {{"MZN", "MTn"}};
constexpr CurrencySymbol kSymbols176[] = {{"STN", "Db"}};
constexpr CurrencySymbol kSymbols177[] = {{"AUD", "A$"}, {"BBD", "BBG"}, {"BMD", "DBM"}, {"BRL", "R$"}, {"BZD", "DBZ"}, {"CAD", "$CA"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PEN", "S/"}, {"TWD", "NT$"}, {"USD", "$US"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols178[] = {{"BOB", "Bs"}, {"PEN", "PEN"}};
constexpr CurrencySymbol kSymbols179[] = {{"PEN", "PEN"}, {"USD", "$"}};
constexpr CurrencySymbol kSymbols180[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols181[] = {{"AUD", "A$"}, {"BIF", "FBu"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols182[] = {{"XAF", "FCFA"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols183[] = {{"MDL", "L"}};
constexpr CurrencySymbol kSymbols184[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"RUB", "₽"}, {"THB", "฿"}, {"TMT", "ТМТ"}, {"TWD", "NT$"}, {"UAH", "₴"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols185[] = {{"BYN", "Br"}};
constexpr CurrencySymbol kSymbols186[] = {{"KGS", "сом"}};
constexpr CurrencySymbol kSymbols187[] = {{"KZT", "₸"}};
constexpr CurrencySymbol kSymbols188[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"RWF", "RF"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols189[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"DKK", "Dkr"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NOK", "kr"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"SEK", "Skr"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols190[] = {{"NOK", "Nkr"}, {"SEK", "kr"}};
constexpr CurrencySymbol kSymbols191[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"LKR", "ර\u0DD4."}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "ස\u0DD2ෆ\u0DCAඑ"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols192[] = {{"EUR", "€"}, {"ILS", "NIS"}, {"MXN", "MX$"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols193[] = {{"CNY", "CN¥"}, {"EUR", "€"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols194[] = {{"AUD", "A$"}, {"BBD", "DBB"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"SOS", "S"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols195[] = {{"ETB", "Br"}};
constexpr CurrencySymbol kSymbols196[] = {{"ALL", "Lekë"}, {"AUD", "A$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols197[] = {{"MKD", "den"}};
constexpr CurrencySymbol kSymbols198[] = {{"BAM", "КМ"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"MXN", "MX$"}, {"TWD", "NT$"}, {"USD", "US$"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols199[] = {{"BAM", "KM"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"MXN", "MX$"}, {"TWD", "NT$"}, {"USD", "US$"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols200[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"IDR", "Rp"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols201[] = {{"BBD", "Bds$"}, {"BMD", "BM$"}, {"BRL", "BR$"}, {"BSD", "BS$"}, {"BZD", "BZ$"}, {"CAD", "CA$"}, {"DKK", "Dkr"}, {"DOP", "RD$"}, {"EGP", "EG£"}, {"EUR", "€"}, {"ILS", "₪"}, {"ISK", "Ikr"}, {"JMD", "JM$"}, {"MXN", "MX$"}, {"NOK", "Nkr"}, {"SEK", "kr"}, {"USD", "US$"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols202[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KES", "Ksh"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"TZS", "TSh"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols203[] = {{"UGX", "USh"}};
constexpr CurrencySymbol kSymbols204[] = {{"LKR", "Rs."}};
constexpr CurrencySymbol kSymbols205[] = {{"MYR", "RM"}, {"SGD", "S$"}};
constexpr CurrencySymbol kSymbols206[] = {{"MYR", "RM"}, {"SGD", "$"}, {"USD", "US$"}};
constexpr CurrencySymbol kSymbols207[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TJS", "сом."}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols208[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"ETB", "Br"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols209[] = {{"ERN", "Nfk"}};
constexpr CurrencySymbol kSymbols210[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols211[] = {{"AUD", "AUD$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZD$"}, {"PHP", "₱"}, {"TOP", "T$"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols212[] = {{"AUD", "AU$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TRY", "₺"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols213[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"RUB", "₽"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols214[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "￥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols215[] = {{"JPY", "¥"}, {"UAH", "₴"}, {"XAF", "FCFA"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols216[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"TWD", "NT$"}, {"USD", "US$"}, {"UZS", "soʻm"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols217[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"UZS", "сўм"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols218[] = {{"AUD", "AU$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols219[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}, {"ZAR", "R"}};
constexpr CurrencySymbol kSymbols220[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NGN", "₦"}, {"NZD", "NZ$"}, {"PHP", "₱"}, {"RUB", "₽"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols221[] = {{"AUD", "AU$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "￦"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"TWD", "NT$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols222[] = {{"CNY", "CN¥"}, {"JPY", "¥"}, {"KRW", "₩"}};
constexpr CurrencySymbol kSymbols223[] = {{"AUD", "AU$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "¥"}, {"KRW", "￦"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"TWD", "$"}, {"USD", "US$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}};
constexpr CurrencySymbol kSymbols224[] = {{"KRW", "₩"}, {"TWD", "NT$"}};
constexpr CurrencySymbol kSymbols225[] = {{"KRW", "₩"}, {"MOP", "MOP$"}, {"TWD", "NT$"}};
constexpr CurrencySymbol kSymbols226[] = {{"CNY", "CN¥"}, {"JPY", "¥"}, {"KRW", "₩"}, {"MOP", "MOP$"}};
constexpr CurrencySymbol kSymbols227[] = {{"CNY", "CN¥"}, {"SGD", "$"}};
constexpr CurrencySymbol kSymbols228[] = {{"CNY", "CN¥"}, {"JPY", "¥"}, {"TWD", "$"}};
constexpr CurrencySymbol kSymbols229[] = {{"AUD", "A$"}, {"BRL", "R$"}, {"CAD", "CA$"}, {"CNY", "CN¥"}, {"EUR", "€"}, {"GBP", "£"}, {"HKD", "HK$"}, {"ILS", "₪"}, {"INR", "₹"}, {"JPY", "JP¥"}, {"KRW", "₩"}, {"MXN", "MX$"}, {"NZD", "NZ$"}, {"THB", "฿"}, {"TWD", "NT$"}, {"USD", "$"}, {"VND", "₫"}, {"XAF", "FCFA"}, {"XCD", "EC$"}, {"XOF", "F\u202FCFA"}, {"XPF", "CFPF"}, {"ZAR", "R"}};

constexpr CurrencyOverride kOverrides0[] = {
    {"EUR", "¤#", "-¤#", ".", ","},
    {"GBP", "#\u00A0¤", "-#\u00A0¤", ".", ","},
    {"ILS", "#\u00A0¤", "-#\u00A0¤", ".", ","},
    {"INR", "#\u00A0¤", "-#\u00A0¤", ".", ","},
    {"KRW", "#\u00A0¤", "-#\u00A0¤", ".", ","},
    {"PHP", "#\u00A0¤", "-#\u00A0¤", ".", ","},
    {"VND", "#\u00A0¤", "-#\u00A0¤", ".", ","},
};
constexpr CurrencyOverride kOverrides1[] = {
    {"EUR", "¤#", "-¤#", ".", ","},
};
constexpr CurrencyOverride kOverrides2[] = {
    {"EUR", "¤#", "-¤#", ".", ","},
    {"GBP", "#\u00A0¤", "-#\u00A0¤", ",", "."},
    {"ILS", "#\u00A0¤", "-#\u00A0¤", ",", "."},
    {"INR", "#\u00A0¤", "-#\u00A0¤", ",", "."},
    {"KRW", "#\u00A0¤", "-#\u00A0¤", ",", "."},
    {"PHP", "#\u00A0¤", "-#\u00A0¤", ",", "."},
    {"VND", "#\u00A0¤", "-#\u00A0¤", ",", "."},
};
constexpr CurrencyOverride kOverrides3[] = {
    {"EUR", "¤#", "-¤#", ".", ","},
    {"GBP", "#\u00A0¤", "-#\u00A0¤", ",", "\u00A0"},
    {"ILS", "#\u00A0¤", "-#\u00A0¤", ",", "\u00A0"},
    {"INR", "#\u00A0¤", "-#\u00A0¤", ",", "\u00A0"},
    {"KRW", "#\u00A0¤", "-#\u00A0¤", ",", "\u00A0"},
    {"PHP", "#\u00A0¤", "-#\u00A0¤", ",", "\u00A0"},
    {"VND", "#\u00A0¤", "-#\u00A0¤", ",", "\u00A0"},
};
constexpr CurrencyOverride kOverrides4[] = {
    {"ARS", "¤\u00A0#", "-¤\u00A0#", ",", "."},
    {"USD", "¤\u00A0#", "-¤\u00A0#", ",", "."},
};
constexpr CurrencyOverride kOverrides5[] = {
    {"COP", "¤\u00A0#", "-¤\u00A0#", ",", "."},
    {"USD", "¤\u00A0#", "-¤\u00A0#", ",", "."},
};
constexpr CurrencyOverride kOverrides6[] = {
    {"USD", "¤\u00A0#", "-¤\u00A0#", ",", "."},
    {"UYU", "¤\u00A0#", "-¤\u00A0#", ",", "."},
};
constexpr CurrencyOverride kOverrides7[] = {
    {"CNY", "\u200F#\u00A0\u200F\u200E¤\u200E", "\u200F\u200E-#\u00A0\u200F\u200E¤\u200E", ".", ","},
};

}  // namespace

constinit const LocaleData kLocaleTable[kLocaleCount] = {
    {"af", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods0, ",", "\u00A0", "¤#", "-¤#", kSymbols0, {}, 3, 3, 1},
    {"af-NA", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods0, ",", "\u00A0", "¤#", "-¤#", kSymbols1, {}, 3, 3, 1},
    {"ak", "y/MM/dd", "yy/MM/dd", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods1, ".", ",", "¤#", "-¤#", kSymbols2, {}, 3, 3, 1},
    {"am", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm a", "{1} {0}", kPeriods2, ".", ",", "¤#", "-¤#", kSymbols3, {}, 3, 3, 1},
    {"az", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols4, {}, 3, 3, 1},
    {"be", "dd.MM.y", "d.MM.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols5, {}, 3, 3, 2},
    {"bg", "dd.MM.y\u202F'г'.", "d.MM.yy\u202F'г'.", "HH:mm 'ч'.", "h:mm 'ч'. a", "{1}, {0}", kPeriods4, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols6, {}, 3, 3, 2},
    {"bm", "dd/MM/y", "d/M/y", "HH:mm", "h:mm a", "{1} {0}", kPeriods3, ".", ",", "¤#", "-¤#", kSymbols7, {}, 3, 3, 1},
    {"br", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods5, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols8, {}, 3, 3, 1},
    {"bs", "dd.MM.y.", "d. M. y.", "HH:mm", "hh:mm\u202Fa", "{1} {0}", kPeriods6, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols9, {}, 3, 3, 1},
    {"bs-Cyrl", "dd.MM.y.", "d.M.yy.", "HH:mm", "h:mm a", "{1} {0}", kPeriods7, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols10, {}, 3, 3, 1},
    {"ca", "dd/MM/y", "d/M/yy", "H:mm", "h:mm\u202Fa", "{1} {0}", kPeriods8, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols11, {}, 3, 3, 1},
    {"ce", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm a", "{1} {0}", kPeriods3, ".", ",", "#\u00A0¤", "-#\u00A0¤", kSymbols12, {}, 3, 3, 1},
    {"cs", "dd. MM. y", "dd.MM.yy", "H:mm", "h:mm\u202Fa", "{1} {0}", kPeriods9, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols13, {}, 3, 3, 1},
    {"cy", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods10, ".", ",", "¤#", "-¤#", kSymbols14, {}, 3, 3, 1},
    {"da", "dd.MM.y", "dd.MM.y", "HH.mm", "h.mm\u202Fa", "{1} {0}", kPeriods3, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols15, {}, 3, 3, 1},
    {"de", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols16, {}, 3, 3, 1},
    {"de-AT", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", ".", "¤\u00A0#", "-¤\u00A0#", {}, {}, 3, 3, 1},
    {"de-CH", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ".", "’", "¤\u00A0#", "¤-#", kSymbols17, {}, 3, 3, 1},
    {"de-LI", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ".", "’", "¤\u00A0#", "-¤\u00A0#", kSymbols17, {}, 3, 3, 1},
    {"ee", "MM/dd/y", "M/d/yy", "HH:mm", "a 'ga' h:mm", "{0} {1}", kPeriods11, ".", ",", "¤#", "-¤#", kSymbols18, {}, 3, 3, 2},
    {"ee-TG", "MM/dd/y", "M/d/yy", "HH:mm", "a 'ga' h:mm", "{0} {1}", kPeriods11, ".", ",", "¤#", "-¤#", {}, {}, 3, 3, 2},
    {"el", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods12, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols19, {}, 3, 3, 1},
    {"en", "MM/dd/y", "M/d/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ".", ",", "¤#", "-¤#", kSymbols20, {}, 3, 3, 1},
    {"en-001", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-150", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "#¤", "-#¤", kSymbols21, kOverrides0, 3, 3, 1},
    {"en-AE", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ".", ",", "¤#", "-¤#", {}, {}, 3, 3, 1},
    {"en-AG", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols22, {}, 3, 3, 1},
    {"en-AI", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols22, {}, 3, 3, 1},
    {"en-AT", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols21, {}, 3, 3, 1},
    {"en-AU", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols23, {}, 3, 3, 1},
    {"en-BB", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols24, {}, 3, 3, 1},
    {"en-BE", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "#\u00A0¤", "-#\u00A0¤", kSymbols21, {}, 3, 3, 1},
    {"en-BI", "MM/dd/y", "M/d/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ".", ",", "¤#", "-¤#", kSymbols25, {}, 3, 3, 1},
    {"en-BM", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols26, {}, 3, 3, 1},
    {"en-BS", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols27, {}, 3, 3, 1},
    {"en-BW", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols28, {}, 3, 3, 1},
    {"en-BZ", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols29, {}, 3, 3, 1},
    {"en-CA", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods14, ".", ",", "¤#", "-¤#", kSymbols30, {}, 3, 3, 1},
    {"en-CC", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols31, {}, 3, 3, 1},
    {"en-CH", "dd.MM.y", "dd.MM.y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", "’", "¤\u00A0#", "¤-#", kSymbols21, kOverrides1, 3, 3, 1},
    {"en-CK", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols32, {}, 3, 3, 1},
    {"en-CM", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-CX", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols31, {}, 3, 3, 1},
    {"en-CY", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-DD", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "#\u00A0¤", "-#\u00A0¤", kSymbols21, {}, 3, 3, 1},
    {"en-DE", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "#\u00A0¤", "-#\u00A0¤", kSymbols21, {}, 3, 3, 1},
    {"en-DG", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-DK", "dd/MM/y", "dd/MM/y", "HH.mm", "h.mm\u202Fa", "{1}, {0}", kPeriods13, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols33, kOverrides2, 3, 3, 1},
    {"en-DM", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols22, {}, 3, 3, 1},
    {"en-ER", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols34, {}, 3, 3, 1},
    {"en-FI", "dd/MM/y", "dd/MM/y", "H.mm", "h.mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "#\u00A0¤", "-#\u00A0¤", kSymbols21, {}, 3, 3, 1},
    {"en-FJ", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols35, {}, 3, 3, 1},
    {"en-FK", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols36, {}, 3, 3, 1},
    {"en-FM", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-GB", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-GD", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols22, {}, 3, 3, 1},
    {"en-GG", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-GH", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols37, {}, 3, 3, 1},
    {"en-GI", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols38, {}, 3, 3, 1},
    {"en-GM", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols39, {}, 3, 3, 1},
    {"en-GY", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols40, {}, 3, 3, 1},
    {"en-HK", "dd/MM/y", "d/M/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-ID", "MM/dd/y", "M/d/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ".", ",", "¤#", "-¤#", {}, {}, 3, 3, 1},
    {"en-IE", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods14, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-IL", "dd/MM/y", "dd/MM/y", "H:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-IM", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-IN", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols41, {}, 3, 2, 1},
    {"en-IO", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-JE", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-JM", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols42, {}, 3, 3, 1},
    {"en-KE", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols43, {}, 3, 3, 1},
    {"en-KI", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols31, {}, 3, 3, 1},
    {"en-KN", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols22, {}, 3, 3, 1},
    {"en-KY", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols44, {}, 3, 3, 1},
    {"en-LC", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols22, {}, 3, 3, 1},
    {"en-LR", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols45, {}, 3, 3, 1},
    {"en-LS", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols46, {}, 3, 3, 1},
    {"en-MG", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols47, {}, 3, 3, 1},
    {"en-MO", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols48, {}, 3, 3, 1},
    {"en-MS", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols22, {}, 3, 3, 1},
    {"en-MT", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols49, {}, 3, 3, 1},
    {"en-MU", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols50, {}, 3, 3, 1},
    {"en-MV", "dd-MM-y", "d-M-yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods13, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols51, {}, 3, 3, 1},
    {"en-MW", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols52, {}, 3, 3, 1},
    {"en-MY", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols53, {}, 3, 3, 1},
    {"en-NA", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols54, {}, 3, 3, 1},
    {"en-NF", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols31, {}, 3, 3, 1},
    {"en-NG", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols55, {}, 3, 3, 1},
    {"en-NH", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols56, {}, 3, 3, 1},
    {"en-NL", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤\u00A0#", "¤\u00A0-#", kSymbols21, {}, 3, 3, 1},
    {"en-NR", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols31, {}, 3, 3, 1},
    {"en-NU", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols32, {}, 3, 3, 1},
    {"en-NZ", "dd/MM/y", "d/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols32, {}, 3, 3, 1},
    {"en-PG", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols57, {}, 3, 3, 1},
    {"en-PK", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols58, {}, 3, 3, 1},
    {"en-PN", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols32, {}, 3, 3, 1},
    {"en-PW", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-RH", "dd/MM/y", "d/M/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-RW", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols59, {}, 3, 3, 1},
    {"en-SB", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols60, {}, 3, 3, 1},
    {"en-SC", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols61, {}, 3, 3, 1},
    {"en-SD", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-SE", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols62, kOverrides3, 3, 3, 1},
    {"en-SG", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols63, {}, 3, 3, 1},
    {"en-SH", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols64, {}, 3, 3, 1},
    {"en-SI", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "#\u00A0¤", "-#\u00A0¤", kSymbols21, {}, 3, 3, 1},
    {"en-SL", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols65, {}, 3, 3, 1},
    {"en-SS", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols66, {}, 3, 3, 1},
    {"en-SX", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols67, {}, 3, 3, 1},
    {"en-SZ", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols68, {}, 3, 3, 1},
    {"en-TC", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-TK", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols32, {}, 3, 3, 1},
    {"en-TO", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols69, {}, 3, 3, 1},
    {"en-TT", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols70, {}, 3, 3, 1},
    {"en-TV", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols31, {}, 3, 3, 1},
    {"en-TZ", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols71, {}, 3, 3, 1},
    {"en-UG", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols72, {}, 3, 3, 1},
    {"en-UK", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-VC", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols22, {}, 3, 3, 1},
    {"en-VG", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"en-VU", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols56, {}, 3, 3, 1},
    {"en-WS", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols73, {}, 3, 3, 1},
    {"en-ZA", "y/MM/dd", "y/MM/dd", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ",", "\u00A0", "¤#", "-¤#", kSymbols46, {}, 3, 3, 1},
    {"en-ZM", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols74, {}, 3, 3, 1},
    {"en-ZW", "dd/MM/y", "d/M/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols21, {}, 3, 3, 1},
    {"eo", "y-MM-dd", "yy-MM-dd", "HH:mm", "h:mm a", "{1} {0}", kPeriods15, ",", "\u00A0", "¤\u00A0#", "-¤\u00A0#", kSymbols7, {}, 3, 3, 1},
    {"es", "dd/MM/y", "d/M/yy", "H:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols75, {}, 3, 3, 2},
    {"es-419", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods14, ".", ",", "¤#", "-¤#", kSymbols76, {}, 3, 3, 1},
    {"es-AR", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ",", ".", "¤\u00A0#", "-¤\u00A0#", kSymbols77, kOverrides4, 3, 3, 1},
    {"es-BO", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ",", ".", "¤#", "-¤#", kSymbols78, {}, 3, 3, 1},
    {"es-BR", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ".", ",", "¤#", "-¤#", kSymbols79, {}, 3, 3, 1},
    {"es-BZ", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ".", ",", "¤#", "-¤#", kSymbols80, {}, 3, 3, 1},
    {"es-CL", "dd-MM-y", "dd-MM-yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ",", ".", "¤#", "¤-#", kSymbols81, {}, 3, 3, 1},
    {"es-CO", "dd/MM/y", "d/MM/yy", "H:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ",", ".", "¤\u00A0#", "-¤\u00A0#", kSymbols82, kOverrides5, 3, 3, 1},
    {"es-CR", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ",", "\u00A0", "¤#", "-¤#", kSymbols83, {}, 3, 3, 1},
    {"es-CU", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ".", ",", "¤#", "-¤#", kSymbols84, {}, 3, 3, 1},
    {"es-DO", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ".", ",", "¤#", "-¤#", kSymbols85, {}, 3, 3, 1},
    {"es-EC", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ",", ".", "¤#", "¤-#", kSymbols86, {}, 3, 3, 1},
    {"es-GQ", "dd/MM/y", "d/M/yy", "H:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ",", ".", "¤#", "-¤#", kSymbols87, {}, 3, 3, 2},
    {"es-GT", "dd/MM/y", "d/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ".", ",", "¤#", "-¤#", kSymbols88, {}, 3, 3, 1},
    {"es-HN", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ".", ",", "¤#", "-¤#", kSymbols89, {}, 3, 3, 1},
    {"es-MX", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ".", ",", "¤#", "-¤#", kSymbols90, {}, 3, 3, 1},
    {"es-NI", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ".", ",", "¤#", "-¤#", kSymbols91, {}, 3, 3, 1},
    {"es-PA", "MM/dd/y", "MM/dd/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ".", ",", "¤#", "-¤#", kSymbols92, {}, 3, 3, 1},
    {"es-PE", "dd/MM/y", "d/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols93, {}, 3, 3, 1},
    {"es-PH", "dd/MM/y", "d/M/yy", "H:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols94, {}, 3, 3, 2},
    {"es-PR", "MM/dd/y", "MM/dd/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ".", ",", "¤#", "-¤#", kSymbols86, {}, 3, 3, 1},
    {"es-PY", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ",", ".", "¤\u00A0#", "¤\u00A0-#", kSymbols95, {}, 3, 3, 1},
    {"es-SV", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ".", ",", "¤#", "-¤#", kSymbols86, {}, 3, 3, 1},
    {"es-US", "dd/MM/y", "d/M/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ".", ",", "¤#", "-¤#", kSymbols96, {}, 3, 3, 1},
    {"es-UY", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ",", ".", "¤\u00A0#", "-¤\u00A0#", kSymbols97, kOverrides6, 3, 3, 1},
    {"es-VE", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods8, ",", ".", "¤#", "¤-#", kSymbols98, {}, 3, 3, 1},
    {"et", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "−#\u00A0¤", kSymbols16, {}, 3, 3, 2},
    {"eu", "y/MM/dd", "yy/M/d", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", ".", "#\u00A0¤", "−#\u00A0¤", kSymbols99, {}, 3, 3, 1},
    {"ff", "dd/MM/y", "d/M/y", "HH:mm", "h:mm a", "{1} {0}", kPeriods16, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols7, {}, 3, 3, 1},
    {"ff-GH", "dd/MM/y", "d/M/y", "HH:mm", "h:mm a", "{1} {0}", kPeriods16, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 1},
    {"ff-GM", "dd/MM/y", "d/M/y", "HH:mm", "h:mm a", "{1} {0}", kPeriods16, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 1},
    {"ff-GN", "dd/MM/y", "d/M/y", "HH:mm", "h:mm a", "{1} {0}", kPeriods16, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols100, {}, 3, 3, 1},
    {"ff-LR", "dd/MM/y", "d/M/y", "HH:mm", "h:mm a", "{1} {0}", kPeriods16, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 1},
    {"ff-MR", "dd/MM/y", "d/M/y", "HH:mm", "h:mm a", "{1} {0}", kPeriods16, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols101, {}, 3, 3, 1},
    {"ff-SL", "dd/MM/y", "d/M/y", "HH:mm", "h:mm a", "{1} {0}", kPeriods16, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 1},
    {"fi", "dd.MM.y", "d.M.y", "H.mm", "h.mm\u202Fa", "{1} klo {0}", kPeriods17, ",", "\u00A0", "#\u00A0¤", "−#\u00A0¤", kSymbols102, {}, 3, 3, 1},
    {"fil", "MM/dd/y", "M/d/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ".", ",", "¤#", "-¤#", kSymbols103, {}, 3, 3, 1},
    {"fo", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", ".", "#\u00A0¤", "−#\u00A0¤", kSymbols104, {}, 3, 3, 1},
    {"fo-DK", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", ".", "#\u00A0¤", "−#\u00A0¤", kSymbols105, {}, 3, 3, 1},
    {"fr", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols106, {}, 3, 3, 1},
    {"fr-BE", "dd/MM/y", "d/MM/yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 1},
    {"fr-BI", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols25, {}, 3, 3, 1},
    {"fr-CA", "y-MM-dd", "y-MM-dd", "HH' h 'mm", "h' h 'mm\u202Fa", "{1} {0}", kPeriods14, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols107, {}, 3, 3, 1},
    {"fr-CD", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols108, {}, 3, 3, 1},
    {"fr-CH", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ".", "\u202F", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 1},
    {"fr-CM", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm", "{1} {0}", {}, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 1},
    {"fr-DJ", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols109, {}, 3, 3, 1},
    {"fr-DZ", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols110, {}, 3, 3, 1},
    {"fr-GN", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols100, {}, 3, 3, 1},
    {"fr-HT", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols111, {}, 3, 3, 1},
    {"fr-KM", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols112, {}, 3, 3, 1},
    {"fr-LU", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", ".", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 1},
    {"fr-MA", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods14, ",", ".", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 1},
    {"fr-MG", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols113, {}, 3, 3, 1},
    {"fr-MR", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols101, {}, 3, 3, 1},
    {"fr-MU", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols114, {}, 3, 3, 1},
    {"fr-NH", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols115, {}, 3, 3, 1},
    {"fr-RW", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols116, {}, 3, 3, 1},
    {"fr-SC", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols117, {}, 3, 3, 1},
    {"fr-SY", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols118, {}, 3, 3, 1},
    {"fr-TD", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 1},
    {"fr-TN", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols119, {}, 3, 3, 1},
    {"fr-VU", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols115, {}, 3, 3, 1},
    {"fr-ZR", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u202F", "#\u00A0¤", "-#\u00A0¤", kSymbols108, {}, 3, 3, 1},
    {"fy", "dd-MM-y", "dd-MM-yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", ".", "¤\u00A0#", "¤\u00A0#-", kSymbols120, {}, 3, 3, 1},
    {"ga", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods18, ".", ",", "¤#", "-¤#", kSymbols103, {}, 3, 3, 1},
    {"gd", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mma", "{1} {0}", kPeriods19, ".", ",", "¤#", "-¤#", kSymbols19, {}, 3, 3, 1},
    {"gl", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods14, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols121, {}, 3, 3, 1},
    {"gsw", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm a", "{1} {0}", kPeriods20, ".", "’", "#\u00A0¤", "−#\u00A0¤", kSymbols20, {}, 3, 3, 1},
    {"gu", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm a", "{1} {0}", kPeriods3, ".", ",", "¤#", "-¤#", kSymbols99, {}, 3, 2, 1},
    {"gv", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm a", "{1} {0}", kPeriods14, ".", ",", "¤#", "-¤#", kSymbols7, {}, 3, 3, 1},
    {"ha", "y-MM-dd", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods21, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols122, {}, 3, 3, 1},
    {"ha-GH", "y-MM-dd", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods21, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols123, {}, 3, 3, 1},
    {"he", "dd.MM.y", "d.M.y", "H:mm", "h:mm a", "{1}, {0}", kPeriods22, ".", ",", "\u200F#\u00A0\u200F¤", "\u200F\u200E-#\u00A0\u200F¤", kSymbols124, kOverrides7, 3, 3, 1},
    {"hi", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm a", "{1}, {0}", kPeriods13, ".", ",", "¤#", "-¤#", kSymbols19, {}, 3, 2, 1},
    {"hr", "dd. MM. y.", "dd. MM. y.", "HH:mm", "hh:mm\u202Fa", "{1} {0}", kPeriods3, ",", ".", "#\u00A0¤", "−#\u00A0¤", kSymbols125, {}, 3, 3, 1},
    {"hr-BA", "dd. MM. y.", "d. M. yy.", "HH:mm", "hh:mm\u202Fa", "{1} {0}", kPeriods3, ",", ".", "#\u00A0¤", "−#\u00A0¤", kSymbols126, {}, 3, 3, 1},
    {"hu", "y. MM. dd.", "y. MM. dd.", "H:mm", "a\u202Fh:mm", "{1} {0}", kPeriods23, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols127, {}, 3, 3, 2},
    {"hy", "dd.MM.y", "dd.MM.yy", "H:mm", "h:mm a", "{1}, {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols128, {}, 3, 3, 1},
    {"ia", "dd-MM-y", "dd-MM-y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", ".", "¤\u00A0#", "-¤\u00A0#", kSymbols129, {}, 3, 3, 2},
    {"id", "dd/MM/y", "dd/MM/yy", "HH.mm", "h.mm\u202Fa", "{1} {0}", kPeriods3, ",", ".", "¤#", "-¤#", kSymbols130, {}, 3, 3, 1},
    {"ig", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm a", "{1}, {0}", kPeriods24, ".", ",", "¤#", "-¤#", kSymbols122, {}, 3, 3, 1},
    {"ii", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm a", "{1} {0}", kPeriods25, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols131, {}, 3, 3, 1},
    {"is", "dd.MM.y", "d.M.y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods26, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols132, {}, 3, 3, 1},
    {"it", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols133, {}, 3, 3, 1},
    {"it-CH", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ".", "’", "¤\u00A0#", "¤-#", {}, {}, 3, 3, 1},
    {"ja", "y/MM/dd", "y/MM/dd", "H:mm", "aK:mm", "{1} {0}", kPeriods27, ".", ",", "¤#", "-¤#", kSymbols134, {}, 3, 3, 1},
    {"jv", "dd-MM-y", "dd-MM-y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods28, ",", ".", "¤\u00A0#", "-¤\u00A0#", kSymbols135, {}, 3, 3, 1},
    {"ka", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm a", "{1}, {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols136, {}, 3, 3, 2},
    {"ki", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods29, ".", ",", "¤#", "-¤#", kSymbols137, {}, 3, 3, 1},
    {"kk", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols138, {}, 3, 3, 1},
    {"kl", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm a", "{1} {0}", kPeriods3, ",", ".", "¤#", "¤-#", kSymbols139, {}, 3, 3, 1},
    {"km", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm a", "{1}, {0}", kPeriods3, ",", ".", "#¤", "-#¤", kSymbols140, {}, 3, 3, 1},
    {"kn", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm a", "{1} {0}", kPeriods30, ".", ",", "¤#", "-¤#", kSymbols19, {}, 3, 3, 1},
    {"ko", "y. MM. dd.", "yy. M. d.", "HH:mm", "a h:mm", "{1} {0}", kPeriods31, ".", ",", "¤#", "-¤#", kSymbols141, {}, 3, 3, 1},
    {"ko-CN", "y. MM. dd.", "yy. M. d.", "HH:mm", "a h:mm", "{1} {0}", kPeriods31, ".", ",", "¤#", "-¤#", {}, {}, 3, 3, 1},
    {"ku", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm a", "{1} {0}", kPeriods32, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols142, {}, 3, 3, 1},
    {"kw", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm a", "{1} {0}", kPeriods14, ".", ",", "¤#", "-¤#", kSymbols7, {}, 3, 3, 1},
    {"ky", "y-dd-MM", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods33, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols143, {}, 3, 3, 1},
    {"lb", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods34, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols16, {}, 3, 3, 1},
    {"lg", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ".", ",", "#¤", "-#¤", kSymbols144, {}, 3, 3, 1},
    {"ln", "dd/MM/y", "d/M/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods35, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols145, {}, 3, 3, 1},
    {"ln-AO", "dd/MM/y", "d/M/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods35, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols146, {}, 3, 3, 1},
    {"lo", "dd/MM/y", "d/M/y", "HH:mm", "h:mm a", "{1}, {0}", kPeriods36, ",", ".", "¤#", "¤-#", kSymbols147, {}, 3, 3, 1},
    {"lt", "y-MM-dd", "y-MM-dd", "HH:mm", "hh:mm\u202Fa", "{1} {0}", kPeriods37, ",", "\u00A0", "#\u00A0¤", "−#\u00A0¤", kSymbols148, {}, 3, 3, 1},
    {"lu", "dd/MM/y", "d/M/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods38, ",", ".", "#¤", "-#¤", kSymbols145, {}, 3, 3, 1},
    {"lv", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods39, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols16, {}, 3, 3, 2},
    {"mg", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols149, {}, 3, 3, 1},
    {"mi", "dd-MM-y", "dd-MM-y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols150, {}, 3, 3, 1},
    {"mk", "dd.MM.y", "d.M.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods40, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols151, {}, 3, 3, 1},
    {"ml", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm a", "{1} {0}", kPeriods3, ".", ",", "¤#", "-¤#", kSymbols152, {}, 3, 3, 1},
    {"mn", "y.MM.dd", "y.MM.dd", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods41, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols153, {}, 3, 3, 1},
    {"ms", "dd/MM/y", "d/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods42, ".", ",", "¤#", "-¤#", kSymbols154, {}, 3, 3, 1},
    {"ms-BN", "dd/MM/y", "d/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods42, ",", ".", "¤\u00A0#", "-¤\u00A0#", kSymbols155, {}, 3, 3, 1},
    {"ms-ID", "dd/MM/y", "dd/MM/yy", "HH.mm", "h.mm\u202Fa", "{1}, {0}", kPeriods42, ",", ".", "¤#", "-¤#", kSymbols156, {}, 3, 3, 1},
    {"ms-SG", "dd/MM/y", "d/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods42, ".", ",", "¤#", "-¤#", kSymbols157, {}, 3, 3, 1},
    {"mt", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ".", ",", "¤#", "-¤#", kSymbols158, {}, 3, 3, 1},
    {"nb", "dd.MM.y", "dd.MM.y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods14, ",", "\u00A0", "#\u00A0¤", "−#\u00A0¤", kSymbols159, {}, 3, 3, 1},
    {"nd", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ".", ",", "¤#", "-¤#", kSymbols7, {}, 3, 3, 1},
    {"nl", "dd-MM-y", "dd-MM-y", "HH:mm", "h:mm a", "{1}, {0}", kPeriods14, ",", ".", "¤\u00A0#", "¤\u00A0-#", kSymbols160, {}, 3, 3, 1},
    {"nl-AN", "dd-MM-y", "dd-MM-y", "HH:mm", "h:mm a", "{1} {0}", kPeriods14, ",", ".", "¤\u00A0#", "¤\u00A0-#", kSymbols161, {}, 3, 3, 1},
    {"nl-AW", "dd-MM-y", "dd-MM-y", "HH:mm", "h:mm a", "{1} {0}", kPeriods14, ",", ".", "¤\u00A0#", "¤\u00A0-#", kSymbols162, {}, 3, 3, 1},
    {"nl-BE", "dd/MM/y", "d/MM/y", "HH:mm", "h:mm a", "{1} {0}", kPeriods14, ",", ".", "¤\u00A0#", "¤\u00A0-#", {}, {}, 3, 3, 1},
    {"nl-BQ", "dd-MM-y", "dd-MM-y", "HH:mm", "h:mm a", "{1} {0}", kPeriods14, ",", ".", "¤\u00A0#", "¤\u00A0-#", kSymbols163, {}, 3, 3, 1},
    {"nl-CW", "dd-MM-y", "dd-MM-y", "HH:mm", "h:mm a", "{1} {0}", kPeriods14, ",", ".", "¤\u00A0#", "¤\u00A0-#", kSymbols161, {}, 3, 3, 1},
    {"nl-SR", "dd-MM-y", "dd-MM-y", "HH:mm", "h:mm a", "{1} {0}", kPeriods14, ",", ".", "¤\u00A0#", "¤\u00A0-#", kSymbols164, {}, 3, 3, 1},
    {"nl-SX", "dd-MM-y", "dd-MM-y", "HH:mm", "h:mm a", "{1} {0}", kPeriods14, ",", ".", "¤\u00A0#", "¤\u00A0-#", kSymbols161, {}, 3, 3, 1},
    {"nn", "dd.MM.y", "dd.MM.y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods14, ",", "\u00A0", "#\u00A0¤", "−#\u00A0¤", kSymbols165, {}, 3, 3, 1},
    {"om", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods43, ".", ",", "¤#", "-¤#", kSymbols166, {}, 3, 3, 1},
    {"om-KE", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods43, ".", ",", "¤#", "-¤#", kSymbols167, {}, 3, 3, 1},
    {"or", "MM/dd/y", "M/d/yy", "HH:mm", "h:mm a", "{1}, {0}", kPeriods3, ".", ",", "¤#", "-¤#", kSymbols168, {}, 3, 3, 1},
    {"os", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods44, ",", "\u00A0", "¤\u00A0#", "-¤\u00A0#", kSymbols169, {}, 3, 3, 1},
    {"os-RU", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods44, ",", "\u00A0", "¤\u00A0#", "-¤\u00A0#", kSymbols170, {}, 3, 3, 1},
    {"pa", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm a", "{1}, {0}", kPeriods45, ".", ",", "¤#", "-¤#", kSymbols99, {}, 3, 2, 1},
    {"pl", "dd.MM.y", "d.MM.y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols171, {}, 3, 3, 2},
    {"pt", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", ".", "¤\u00A0#", "-¤\u00A0#", kSymbols172, {}, 3, 3, 1},
    {"pt-AO", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods46, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols146, {}, 3, 3, 1},
    {"pt-CH", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods46, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 2},
    {"pt-CV", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods46, "$", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols173, {}, 3, 3, 2},
    {"pt-GQ", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods46, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 2},
    {"pt-GW", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods46, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 2},
    {"pt-LU", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods46, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 2},
    {"pt-MO", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods46, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols174, {}, 3, 3, 2},
    {"pt-MZ", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods46, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols175, {}, 3, 3, 2},
    {"pt-PT", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods46, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 2},
    {"pt-ST", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods46, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols176, {}, 3, 3, 2},
    {"pt-TL", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods46, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 2},
    {"pt-TP", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods46, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 2},
    {"qu", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods14, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols177, {}, 3, 3, 1},
    {"qu-BO", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods14, ",", ".", "¤\u00A0#", "-¤\u00A0#", kSymbols178, {}, 3, 3, 1},
    {"qu-EC", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods14, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols179, {}, 3, 3, 1},
    {"rm", "dd-MM-y", "dd-MM-yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ".", "’", "#\u00A0¤", "−#\u00A0¤", kSymbols180, {}, 3, 3, 1},
    {"rn", "dd/MM/y", "d/M/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods47, ",", ".", "#¤", "-#¤", kSymbols181, {}, 3, 3, 1},
    {"ro", "dd.MM.y", "dd.MM.y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods14, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols182, {}, 3, 3, 1},
    {"ro-MD", "dd.MM.y", "dd.MM.y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods14, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols183, {}, 3, 3, 1},
    {"ru", "dd.MM.y", "dd.MM.y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols184, {}, 3, 3, 1},
    {"ru-BY", "dd.MM.y", "dd.MM.y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols185, {}, 3, 3, 1},
    {"ru-KG", "dd.MM.y", "dd.MM.y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols186, {}, 3, 3, 1},
    {"ru-KZ", "dd.MM.y", "dd.MM.y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols187, {}, 3, 3, 1},
    {"ru-MD", "dd.MM.y", "dd.MM.y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols183, {}, 3, 3, 1},
    {"ru-UA", "dd.MM.y", "dd.MM.y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 2},
    {"rw", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", ".", "¤\u00A0#", "-¤\u00A0#", kSymbols188, {}, 3, 3, 1},
    {"sc", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm a", "{1}, {0}", kPeriods3, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols7, {}, 3, 3, 1},
    {"se", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods48, ",", "\u00A0", "#\u00A0¤", "−#\u00A0¤", kSymbols189, {}, 3, 3, 1},
    {"se-FI", "dd.MM.y", "dd.MM.y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods49, ",", "\u00A0", "#\u00A0¤", "−#\u00A0¤", {}, {}, 3, 3, 1},
    {"se-SE", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods48, ",", "\u00A0", "#\u00A0¤", "−#\u00A0¤", kSymbols190, {}, 3, 3, 1},
    {"sg", "dd/MM/y", "d/M/y", "HH:mm", "h:mm a", "{1} {0}", kPeriods50, ",", ".", "¤#", "¤-#", kSymbols7, {}, 3, 3, 1},
    {"si", "y-MM-dd", "y-MM-dd", "HH.mm", "a h.mm", "{1} {0}", kPeriods51, ".", ",", "¤#", "-¤#", kSymbols191, {}, 3, 3, 1},
    {"sk", "dd. MM. y", "d. M. y", "H:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols192, {}, 3, 3, 1},
    {"sl", "dd. MM. y", "d. MM. yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods52, ",", ".", "#\u00A0¤", "−#\u00A0¤", kSymbols193, {}, 3, 3, 1},
    {"sn", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ".", ",", "¤#", "-¤#", kSymbols7, {}, 3, 3, 1},
    {"so", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm a", "{1} {0}", kPeriods53, ".", ",", "¤#", "-¤#", kSymbols194, {}, 3, 3, 1},
    {"so-DJ", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm a", "{1} {0}", kPeriods53, ".", ",", "¤#", "-¤#", kSymbols109, {}, 3, 3, 1},
    {"so-ET", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm a", "{1} {0}", kPeriods53, ".", ",", "¤#", "-¤#", kSymbols195, {}, 3, 3, 1},
    {"so-KE", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm a", "{1} {0}", kPeriods53, ".", ",", "¤#", "-¤#", kSymbols167, {}, 3, 3, 1},
    {"sq", "dd.MM.y", "d.M.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods54, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols196, {}, 3, 3, 2},
    {"sq-MK", "dd.MM.y", "d.M.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods54, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols197, {}, 3, 3, 2},
    {"sq-XK", "dd.MM.y", "d.M.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods54, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 2},
    {"sr", "dd.MM.y.", "d.M.yy.", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols198, {}, 3, 3, 1},
    {"sr-BA", "dd.MM.y.", "d.M.yy.", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods55, ",", ".", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 1},
    {"sr-Latn", "dd.MM.y.", "d.M.yy.", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols199, {}, 3, 3, 1},
    {"sr-Latn-BA", "dd.MM.y.", "d.M.yy.", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods56, ",", ".", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 1},
    {"sr-Latn-ME", "dd.MM.y.", "d.M.yy.", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods56, ",", ".", "#\u00A0¤", "-#\u00A0¤", {}, {}, 3, 3, 1},
    {"sr-ME", "dd.MM.y.", "d.M.yy.", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods56, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols126, {}, 3, 3, 1},
    {"su", "dd/MM/y", "d/M/yy", "HH.mm", "h.mm\u202Fa", "{1}, {0}", kPeriods3, ",", ".", "¤#", "-¤#", kSymbols200, {}, 3, 3, 1},
    {"sv", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods57, ",", "\u00A0", "#\u00A0¤", "−#\u00A0¤", kSymbols201, {}, 3, 3, 1},
    {"sv-FI", "y-MM-dd", "y-MM-dd", "HH.mm", "h.mm\u202Fa", "{1} {0}", kPeriods57, ",", "\u00A0", "#\u00A0¤", "−#\u00A0¤", {}, {}, 3, 3, 1},
    {"sw", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols202, {}, 3, 3, 1},
    {"sw-CD", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", ".", "¤\u00A0#", "-¤\u00A0#", kSymbols108, {}, 3, 3, 1},
    {"sw-KE", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols163, {}, 3, 3, 1},
    {"sw-UG", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols203, {}, 3, 3, 1},
    {"sw-ZR", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", ".", "¤\u00A0#", "-¤\u00A0#", kSymbols108, {}, 3, 3, 1},
    {"ta", "dd/MM/y", "d/M/yy", "HH:mm", "a h:mm", "{1}, {0}", kPeriods58, ".", ",", "¤#", "-¤#", kSymbols152, {}, 3, 2, 1},
    {"ta-LK", "dd/MM/y", "d/M/yy", "HH:mm", "a h:mm", "{1}, {0}", kPeriods58, ".", ",", "¤#", "-¤#", kSymbols204, {}, 3, 2, 1},
    {"ta-MY", "dd/MM/y", "d/M/yy", "HH:mm", "a h:mm", "{1}, {0}", kPeriods58, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols205, {}, 3, 3, 1},
    {"ta-SG", "dd/MM/y", "d/M/yy", "HH:mm", "a h:mm", "{1}, {0}", kPeriods58, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols206, {}, 3, 3, 1},
    {"te", "dd-MM-y", "dd-MM-yy", "HH:mm", "h:mm a", "{1} {0}", kPeriods3, ".", ",", "¤#", "-¤#", kSymbols19, {}, 3, 2, 1},
    {"tg", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols207, {}, 3, 3, 1},
    {"ti", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm a", "{1} {0}", kPeriods59, ".", ",", "¤#", "-¤#", kSymbols208, {}, 3, 3, 1},
    {"ti-ER", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm a", "{1} {0}", kPeriods59, ".", ",", "¤#", "-¤#", kSymbols209, {}, 3, 3, 1},
    {"tk", "dd.MM.y", "dd.MM.y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods60, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols210, {}, 3, 3, 1},
    {"to", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods61, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols211, {}, 3, 3, 1},
    {"tr", "dd.MM.y", "d.MM.y", "HH:mm", "a\u202Fh:mm", "{1} {0}", kPeriods62, ",", ".", "¤#", "-¤#", kSymbols212, {}, 3, 3, 1},
    {"tr-CY", "dd.MM.y", "d.MM.y", "HH:mm", "a\u202Fh:mm", "{1} {0}", kPeriods62, ",", ".", "¤#", "-¤#", {}, {}, 3, 3, 1},
    {"tt", "dd.MM.y", "dd.MM.y", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods3, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols213, {}, 3, 3, 1},
    {"ug", "y-MM-dd", "y-MM-dd", "HH:mm", "h:mm a", "{1}، {0}", kPeriods63, ".", ",", "¤#", "-¤#", kSymbols214, {}, 3, 3, 1},
    {"uk", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods64, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols215, {}, 3, 3, 1},
    {"uz", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", kPeriods65, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols216, {}, 3, 3, 1},
    {"uz-Cyrl", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods66, ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤", kSymbols217, {}, 3, 3, 1},
    {"vi", "dd/MM/y", "dd/MM/y", "H:mm", "h:mm\u202Fa", "{0}, {1}", kPeriods67, ",", ".", "#\u00A0¤", "-#\u00A0¤", kSymbols218, {}, 3, 3, 1},
    {"wo", "dd-MM-y", "dd-MM-y", "HH:mm", "h:mm\u202Fa", "{1} - {0}", kPeriods68, ",", ".", "¤\u00A0#", "-¤\u00A0#", kSymbols180, {}, 3, 3, 1},
    {"xh", "MM/dd/y", "M/d/yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ".", "\u00A0", "¤#", "-¤#", kSymbols219, {}, 3, 3, 1},
    {"yi", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm a", "{1} {0}", kPeriods69, ".", ",", "¤\u00A0#", "-¤\u00A0#", kSymbols7, {}, 3, 3, 1},
    {"yo", "dd MM y", "d/M/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods70, ".", ",", "¤#", "-¤#", kSymbols220, {}, 3, 3, 1},
    {"yo-BJ", "dd MM y", "d/M/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods71, ".", ",", "¤#", "-¤#", {}, {}, 3, 3, 1},
    {"yo-DY", "dd MM y", "d/M/y", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods71, ".", ",", "¤#", "-¤#", {}, {}, 3, 3, 1},
    {"zh", "y/MM/dd", "y/M/d", "HH:mm", "ah:mm", "{1} {0}", kPeriods72, ".", ",", "¤#", "-¤#", kSymbols221, {}, 3, 3, 1},
    {"zh-HK", "dd/MM/y", "d/M/y", "HH:mm", "ah:mm", "{1} {0}", kPeriods72, ".", ",", "¤#", "-¤#", kSymbols222, {}, 3, 3, 1},
    {"zh-Hant", "y/MM/dd", "y/M/d", "HH:mm", "Bh:mm", "{1} {0}", kPeriods73, ".", ",", "¤#", "-¤#", kSymbols223, {}, 3, 3, 1},
    {"zh-Hant-HK", "dd/MM/y", "d/M/y", "HH:mm", "ah:mm", "{1} {0}", kPeriods72, ".", ",", "¤#", "-¤#", kSymbols224, {}, 3, 3, 1},
    {"zh-Hant-MO", "dd/MM/y", "d/M/y", "HH:mm", "ah:mm", "{1} {0}", kPeriods72, ".", ",", "¤#", "-¤#", kSymbols225, {}, 3, 3, 1},
    {"zh-MO", "dd/MM/y", "d/M/y", "HH:mm", "ah:mm", "{1} {0}", kPeriods72, ".", ",", "¤#", "-¤#", kSymbols226, {}, 3, 3, 1},
    {"zh-SG", "y年MM月dd日", "dd/MM/yy", "HH:mm", "ah:mm", "{1} {0}", kPeriods72, ".", ",", "¤#", "-¤#", kSymbols227, {}, 3, 3, 1},
    {"zh-TW", "y/MM/dd", "y/M/d", "HH:mm", "Bh:mm", "{1} {0}", kPeriods73, ".", ",", "¤#", "-¤#", kSymbols228, {}, 3, 3, 1},
    {"zu", "y-MM-dd", "M/d/yy", "HH:mm", "h:mm\u202Fa", "{1} {0}", kPeriods3, ".", ",", "¤#", "-¤#", kSymbols229, {}, 3, 3, 1},
};

}  // namespace rure::reports::detail
