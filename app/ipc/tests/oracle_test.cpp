// The codec against real peers: Python's json module decides which texts are JSON and what
// their strings and numbers hold; Python's repr and Node's String() give the shortest digits
// of doubles; Python's datetime reads the written timestamps and writes the offsets read back.
#include <bit>
#include <cmath>
#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peers.hpp"
#include "rure/app/ipc/text_reader.hpp"
#include "rure/app/ipc/writer.hpp"
#include "rure/core/settings.hpp"

namespace rure::app::ipc {
namespace {

using testing::from_hex;
using testing::run_peer;
using testing::to_hex;

// Reads each hex-encoded text; answers "ok <the value of the key v> [dup]" for an object ("dup"
// when any object in it repeats a key), "scalar" for another value, or "err" per line.
constexpr const char* kJsonOracle = R"PY(
import json, math, sys
def reject(_): raise ValueError('constant')
def walk(v):
    if isinstance(v, float) and math.isinf(v): raise ValueError('inf')
    if isinstance(v, str): v.encode('utf-8')
    if isinstance(v, list):
        for x in v: walk(x)
    if isinstance(v, dict):
        for k, x in v.items(): k.encode('utf-8'); walk(x)
dup = []
def pairs(items):
    keys = [k for k, _ in items]
    if len(set(keys)) != len(keys): dup.append(True)
    return dict(items)
for line in open(sys.argv[1]):
    text = bytes.fromhex(line.strip())
    dup.clear()
    try:
        doc = json.loads(text.decode('utf-8'), parse_constant=reject, object_pairs_hook=pairs)
        walk(doc)
        if not isinstance(doc, dict): print('scalar' if doc != [] else 'ok null'); continue
        print('ok', json.dumps(doc.get('v')), 'dup' if dup else '')
    except Exception:
        print('err')
)PY";

// Texts around the key "skip": seeds and their single-byte mutations.
std::vector<std::string> syntax_corpus() {
    std::vector<std::string> seeds = {
        R"({"skip":[1,-2,3.5e-3,0,-0,1E+2,18446744073709551616,{"a":{"b":[true,false,null]}}]})",
        R"({"skip":"esc \" \\ \/ \b \f \n \r \t \u00e4 \ud83d\ude00 end"})",
        R"( {"skip" : { "x" : [ ] , "y" : { } } } )",
        "{\"skip\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}",
        R"({"skip":1e308,"other":-1.7976931348623157e308})",
        R"({"skip":0.000000000000000000000000000000000000001e-300})",
        R"({"skip":[[[[[[[[[[]]]]]]]]]]})",
        R"({"skip":"a","skip":"b"})",
        R"({"detectionEnabled":true,"detectionEnabled":false})",
        R"({"skip":{"k":1,"k":2}})",
    };
    std::vector<std::string> corpus = seeds;
    corpus.insert(corpus.end(),
                  {"{}", "[]", "", " ", "{", "}", "{\"skip\":}", "{\"skip\":01}", "{\"skip\":1.}", "{\"skip\":.5}",
                   "{\"skip\":-}", "{\"skip\":+1}", "{\"skip\":1e}", "{\"skip\":1e+}", "{\"skip\":NaN}",
                   "{\"skip\":Infinity}", "{\"skip\":1e400}", "{\"skip\":-1e400}", "{\"skip\":\"\\x\"}",
                   "{\"skip\":\"\\u12\"}", "{\"skip\":\"\\ud800\"}", "{\"skip\":\"\\udc00\"}",
                   "{\"skip\":\"\\ud800\\u0041\"}", "{\"skip\":\"a\tb\"}", "{\"skip\":\"\x7f\"}",
                   "{\"skip\":\"\xC0\xAF\"}", "{\"skip\":\"\xED\xA0\x80\"}", "{\"skip\":\"\xF4\x90\x80\x80\"}",
                   "{\"skip\":[1,]}", "{\"skip\":[,1]}", "{\"skip\":{,}}", "{\"skip\":{\"a\"}}",
                   "{\"skip\":{\"a\":1,}}", "{\"skip\":tRue}", "{\"skip\":nul}", "{\"skip\":1} x", "{\"skip\":1}\n",
                   "\xEF\xBB\xBF{}", "{'skip':1}", "{\"skip\":1}{}", "{\"skip\":[1 2]}"});
    std::mt19937 rng(20260301);
    const std::string alphabet = "{}[]\",:\\-+.0123456789eEtrufalsn \t\n\x01\xC3\xA4\x80";
    for (int round = 0; round < 3000; ++round) {
        std::string text = seeds[rng() % seeds.size()];
        const std::size_t pos = rng() % (text.size() + 1);
        const char c = alphabet[rng() % alphabet.size()];
        switch (rng() % 3) {
            case 0: text.insert(pos, 1, c); break;
            case 1:
                if (pos < text.size()) text.erase(pos, 1);
                break;
            default:
                if (pos < text.size()) text[pos] = c;
        }
        corpus.push_back(std::move(text));
    }
    return corpus;
}

TEST(PythonJsonOracle, AcceptsExactlyTheJsonPythonAcceptsAndRefusesRepeatedKeys) {
    if (!testing::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    const std::vector<std::string> corpus = syntax_corpus();
    std::vector<std::string> hex;
    for (const auto& t : corpus) hex.push_back(to_hex(t));
    const auto answers = run_peer("python3", kJsonOracle, hex);
    ASSERT_TRUE(answers.has_value());
    ASSERT_EQ(answers->size(), corpus.size());
    int accepted = 0;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        const std::string& text = corpus[i];
        // A record of two known keys, each at most once, with nothing else known.
        const auto ours = from_text<core::settings::IdleSettings>(text);
        const std::string& python = (*answers)[i];
        if (python == "scalar") continue;  // JSON, but no record
        const bool python_ok = python.rfind("ok", 0) == 0;
        const bool duplicate = python.size() > 3 && python.substr(python.size() - 3) == "dup";
        const bool wrong_kind = text.find("\"detectionEnabled\":true") == std::string::npos &&
                                text.find("detectionEnabled") != std::string::npos;
        if (wrong_kind) continue;
        const bool known_duplicate = duplicate && text.find("detectionEnabled") != std::string::npos;
        if (python_ok && !known_duplicate) {
            ++accepted;
            EXPECT_TRUE(ours.has_value()) << "refused what Python reads: " << to_hex(text) << " " << text << " → "
                                          << ours.error().text();
        } else if (!python_ok) {
            EXPECT_FALSE(ours.has_value()) << "read what Python refuses: " << to_hex(text) << " " << text;
        } else {
            ASSERT_FALSE(ours.has_value()) << text;
            EXPECT_EQ(ours.error().message, "duplicate field `detectionEnabled`") << text;
        }
    }
    EXPECT_GT(accepted, 100);
}

TEST(PythonJsonOracle, StringsAndNumbersHoldWhatPythonReads) {
    if (!testing::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    std::vector<std::string> strings = {
        R"("plain")", R"("\u00e4\u00C4\u20ac")", R"("\ud83d\ude00 \uD83D\uDE00")", R"("\"\\\/\b\f\n\r\t")",
        "\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\"", R"("\u0000 nul")", R"("")"};
    std::vector<std::string> numbers = {"0",                              "1",          "-1",        "0.1",
                                        "1e-7",      "123456789012345678901234567890", "9007199254740993",
                                        "2.5E+3",    "-0.0",        "1e-400",     "5e-324",    "2.2250738585072011e-308",
                                        "1.7976931348623157e308", "0.30000000000000004", "100000000000000000000.5"};
    std::mt19937_64 rng(7);
    for (int i = 0; i < 300; ++i) {
        const double d = std::bit_cast<double>(rng());
        if (!std::isfinite(d)) continue;
        char buf[40];
        numbers.emplace_back(buf, std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17).ptr);
    }
    std::vector<std::string> hex;
    for (const auto& s : strings) hex.push_back(to_hex(R"({"v":)" + s + "}"));
    for (const auto& n : numbers) hex.push_back(to_hex(R"({"v":)" + n + "}"));
    const auto answers = run_peer("python3", kJsonOracle, hex);
    ASSERT_TRUE(answers.has_value());
    ASSERT_EQ(answers->size(), hex.size());
    for (std::size_t i = 0; i < strings.size(); ++i) {
        const auto ours = from_text<core::settings::AppSettings>(R"({"toggleShortcut":)" + strings[i] + "}");
        ASSERT_TRUE(ours.has_value()) << strings[i];
        // Python writes the string back with \u escapes; read that with our reader as well.
        const std::string python = (*answers)[i].substr(3, (*answers)[i].rfind(' ') - 3);
        const auto back = from_text<core::settings::AppSettings>(R"({"toggleShortcut":)" + python + "}");
        ASSERT_TRUE(back.has_value()) << python;
        EXPECT_EQ(to_hex(ours->toggle_shortcut), to_hex(back->toggle_shortcut)) << strings[i];
    }
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::string& line = (*answers)[strings.size() + i];
        const auto ours = from_text<core::settings::ReminderSettings>(R"({"afterHours":)" + numbers[i] + "}");
        ASSERT_TRUE(ours.has_value()) << numbers[i] << " " << ours.error().text();
        const std::string python = line.substr(3, line.rfind(' ') - 3);
        double expected = 0;
        std::from_chars(python.data(), python.data() + python.size(), expected);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(ours->after_hours), std::bit_cast<std::uint64_t>(expected))
            << numbers[i] << " python " << python;
    }
}

// Digits and decimal exponent of a number text: "120.0" → ("12", 3), "1.5e-07" → ("15", -6).
std::pair<std::string, int> normalized(std::string_view text) {
    std::string digits;
    int point = -1;
    int exponent = 0;
    bool negative = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '-' && i == 0) {
            negative = true;
        } else if (c == '.') {
            point = static_cast<int>(digits.size());
        } else if (c == 'e' || c == 'E') {
            std::string_view rest = text.substr(i + 1);
            if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
            std::from_chars(rest.data(), rest.data() + rest.size(), exponent);
            break;
        } else {
            digits += c;
        }
    }
    if (point < 0) point = static_cast<int>(digits.size());
    std::size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    digits.erase(0, lead);
    point -= static_cast<int>(lead);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return {(negative ? "-" : "") + digits, point + exponent};
}

TEST(ShortestDoubles, SameDigitsAsPythonReprAndNodeString) {
    const bool python = testing::have_program("python3");
    const bool node = testing::have_program("node");
    if (!python && !node) GTEST_SKIP() << "neither python3 nor node is available";
    std::vector<double> values = {0.1,   0.2,   0.3,    1.0 / 3, 2.0 / 3, 120.0, 1e15, 1e16,  1e17, 1e21, 1e22, 1e-5,
                                  1e-6,  1e-7,  123e-9, 5e-324,  2.2250738585072014e-308, 1.7976931348623157e308,
                                  4.35,  0.5,   -17.25, 85.0,    9007199254740993.0};
    std::mt19937_64 rng(20260301);
    while (values.size() < 4000) {
        const double d = std::bit_cast<double>(rng());
        if (std::isfinite(d)) values.push_back(d);
        values.push_back(static_cast<double>(rng() % 100000) / 100.0);
        values.push_back(static_cast<double>(static_cast<std::int64_t>(rng() >> 11)) * std::pow(10.0, int(rng() % 40) - 30));
    }
    std::vector<std::string> bits;
    for (const double v : values) bits.push_back(std::to_string(std::bit_cast<std::uint64_t>(v)));
    const char* kPython =
        "import struct, sys\n"
        "for line in open(sys.argv[1]):\n"
        "    print(repr(struct.unpack('<d', struct.pack('<Q', int(line)))[0]))\n";
    const char* kNode =
        "const lines = require('fs').readFileSync(process.argv[2], 'utf8').trim().split('\\n');\n"
        "const view = new DataView(new ArrayBuffer(8));\n"
        "console.log(lines.map((l) => { view.setBigUint64(0, BigInt(l)); return String(view.getFloat64(0)); })"
        ".join('\\n'));\n";
    std::vector<std::pair<std::string, std::optional<std::vector<std::string>>>> peers;
    if (python) peers.emplace_back("python3", run_peer("python3", kPython, bits));
    if (node) peers.emplace_back("node", run_peer("node", kNode, bits));
    for (const auto& [name, answers] : peers) {
        ASSERT_TRUE(answers.has_value()) << name;
        ASSERT_EQ(answers->size(), values.size()) << name;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::string ours = to_json_text(values[i]);
            EXPECT_EQ(normalized(ours), normalized((*answers)[i])) << name << ": " << ours << " vs " << (*answers)[i];
            double back = 0;
            std::from_chars(ours.data(), ours.data() + ours.size(), back);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(values[i])) << ours;
        }
    }
}

TEST(PythonDatetime, WrittenTimestampsAndReadOffsetsAgree) {
    if (!testing::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    std::mt19937_64 rng(42);
    std::vector<core::time::UtcDateTime> instants;
    std::vector<std::string> texts;
    for (int i = 0; i < 500; ++i) {
        const std::int64_t seconds = static_cast<std::int64_t>(rng() % 253'402'300'799ull) - 62'135'596'800 + 86'400;
        const std::uint32_t kinds[] = {0, static_cast<std::uint32_t>(rng() % 1000) * 1'000'000,
                                       static_cast<std::uint32_t>(rng() % 1'000'000) * 1000,
                                       static_cast<std::uint32_t>(rng() % 1'000'000'000)};
        instants.push_back(core::time::UtcDateTime::from_unix(seconds, kinds[i % 4]).value());
        texts.push_back(to_json_text(instants.back()));
    }
    // Python reads each written text and writes the instant back with a random offset and
    // separator, to the microsecond.
    const char* kPython = R"PY(
import datetime, json, random, sys
random.seed(7)
for line in open(sys.argv[1]):
    t = datetime.datetime.fromisoformat(json.loads(line))
    utc = t.astimezone(datetime.timezone.utc)
    off = datetime.timezone(datetime.timedelta(minutes=random.randint(-23 * 60 - 59, 23 * 60 + 59)))
    shifted = utc.astimezone(off) if 2 <= utc.year <= 9998 else utc
    print(int((utc - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)) // datetime.timedelta(microseconds=1)),
          shifted.isoformat(sep=random.choice('T ')))
)PY";
    const auto answers = run_peer("python3", kPython, texts);
    ASSERT_TRUE(answers.has_value());
    ASSERT_EQ(answers->size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& line = (*answers)[i];
        const std::size_t space = line.find(' ');
        const std::int64_t micros = std::stoll(line.substr(0, space));
        const core::time::UtcDateTime& t = instants[i];
        EXPECT_EQ(micros, t.unix_seconds() * 1'000'000 + t.nanos() / 1000) << texts[i];
        const auto back = core::time::parse_rfc3339(line.substr(space + 1));
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_EQ(back->unix_seconds() * 1'000'000 + back->nanos() / 1000, micros) << line;
    }
}

}  // namespace
}  // namespace rure::app::ipc
