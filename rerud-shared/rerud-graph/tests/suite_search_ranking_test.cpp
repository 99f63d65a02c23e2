// The second stage's ranking computed from the field texts' tokens, held against the in-memory
// FTS5 table it stands for: over generated candidate lists and a table of typed queries
// (prefixes, several words, case, diacritics, scripts, numbers, repeated words, no match) both
// must rank the same candidates in the same order with the same bm25 scores, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <rerud/graph/fts_query.hpp>

#include "search_stage.hpp"
#include "test_support.hpp"

namespace rerud::graph::suite_search {
namespace {

using testing::Dice;

const std::vector<std::string> kPool = {
    "Anna",   "anna",     "Annabel", "Ben",       "budget",      "Budgets", "büdget",     "Café",     "cafe",
    "CAFÉ",   "Müller",   "muller",  "Straße",    "strasse",     "naïve",   "Zoë",        "weekly",   "Weekly",
    "w",      "x",        "Встреча", "бюджет",    "ОТЧЁТ",       "会議",    "予算",       "報告書",   "Αθήνα",
    "R-2025-0042",        "1.234,56", "1234,56",  "1234.56",     "-0,05",   "14.03.2025", "2025-03-14",
    "O'Brien", "e-mail",  "R&D",     "Ölwechsel", "Acme GmbH",   "東京商事", "paid",      "open",     "EUR"};

std::vector<RowPtr> candidates_of(const std::vector<std::string>& fields) {
    std::vector<RowPtr> out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto urn = Urn::parse("rerud:zuruz/invoice/i" + std::to_string(i));
        StageRow row(GraphNode(*urn, "T", GraphTime{}));
        row.candidate = true;
        row.kind = SearchKind::invoice;
        row.fields = fields[i];
        out.push_back(std::make_shared<const StageRow>(std::move(row)));
    }
    return out;
}

std::vector<std::string> generated_fields(Dice& d, std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        // Some texts empty, some long with a word many times over.
        const std::size_t words = i % 29 == 0 ? 0 : (i % 31 == 0 ? 40 : 1 + d.below(12));
        for (std::size_t w = 0; w < words; ++w) {
            if (!text.empty()) text += ' ';
            text += i % 31 == 0 && w % 2 == 0 ? std::string("budget") : d.pick(kPool);
        }
        out.push_back(text);
    }
    return out;
}

// Typed queries as the palette hands them over (each through fts_query).
const std::vector<std::string> kQueries = {
    "a",        "b",          "w",           "x",          "anna",       "ANNA",       "Ann",         "annab",
    "budget",   "budge",      "budget budget", "budget anna", "weekly budget anna", "cafe", "CAFÉ", "café",
    "muller",   "Müller",     "strasse",     "Straße",     "stras",      "naive",      "zoe",         "встреча",
    "ОТЧ",      "бюджет отчёт", "会議",      "予",          "αθηνα",      "1.234",      "1234,56",     "1234",
    "14.03.2025", "2025-03-14", "2025",      "R-2025",     "e-mail",     "o'brien",    "R&D",         "acme gmbh",
    "eur paid", "nothing",    "zzz budget",  "0",          "05",         "Ölw",        "東京",        "paid open eur",
};

// The rankings must agree in every index and every score's bits.
void expect_same(const std::vector<RankedCandidate>& got, const std::vector<RankedCandidate>& want,
                 const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].index, want[i].index) << what << " at " << i;
        EXPECT_EQ(std::memcmp(&got[i].score, &want[i].score, sizeof(double)), 0)
            << what << " at " << i << ": " << got[i].score << " vs " << want[i].score;
    }
}

TEST(SearchRanking, TokensRankAsTheFts5TableScoresAndOrderToTheBit) {
    auto tokenizer = FieldTokenizer::open();
    ASSERT_TRUE(tokenizer) << tokenizer.error().to_string();
    Dice d(20250601);
    std::size_t ranked_directly = 0;
    std::size_t matched = 0;
    for (std::size_t round = 0; round < 12; ++round) {
        const std::size_t count = std::vector<std::size_t>{1, 2, 7, 60, 400, 1500}[round % 6];
        const auto candidates = candidates_of(generated_fields(d, count));
        for (const auto& q : kQueries) {
            const auto match = fts_query(q);
            ASSERT_TRUE(match) << q;
            const std::string what = "query " + q + " over " + std::to_string(count) + " candidates";
            auto table = fts5_ranking(candidates, *match);
            ASSERT_TRUE(table) << table.error().to_string();
            auto direct = bm25_ranking(candidates, *match, *tokenizer);
            ASSERT_TRUE(direct) << direct.error().to_string();
            ASSERT_TRUE(*direct) << what << ": every word is one token";
            expect_same(**direct, *table, what);
            ++ranked_directly;
            matched += table->size();
        }
    }
    EXPECT_EQ(ranked_directly, 12 * kQueries.size());
    EXPECT_GT(matched, 10'000u);  // the table matched rows, so the scores were compared
}

// A word that FTS5 splits into several tokens, or into none, is ranked by the table itself.
TEST(SearchRanking, WordsOfOtherThanOneTokenAreRankedByTheTable) {
    auto tokenizer = FieldTokenizer::open();
    ASSERT_TRUE(tokenizer);
    // U+0903 (a spacing vowel sign) is a letter to the query's words and no token character
    // to FTS5, so that "a\u0903b" is one word of two tokens and "\u0903" one of none.
    const auto candidates = candidates_of({"a b", "ab", "b a", "a x b", "", "\xE0\xA4\x83", "a"});
    for (const std::string q : {"a\xE0\xA4\x83" "b", "\xE0\xA4\x83", "a \xE0\xA4\x83", "\xE0\xA4\x83 b"}) {
        const auto match = fts_query(q);
        ASSERT_TRUE(match) << q;
        auto direct = bm25_ranking(candidates, *match, *tokenizer);
        ASSERT_TRUE(direct);
        EXPECT_FALSE(*direct) << q;
        auto table = fts5_ranking(candidates, *match);
        ASSERT_TRUE(table);
        auto order = rank_candidates(candidates, *match);
        ASSERT_TRUE(order);
        std::vector<std::size_t> want;
        for (const auto& r : *table) want.push_back(r.index);
        EXPECT_EQ(*order, want) << q;
    }
    // The same words as separate ones are one token each.
    auto direct = bm25_ranking(candidates, *fts_query("a b"), *tokenizer);
    ASSERT_TRUE(direct && *direct);
    auto table = fts5_ranking(candidates, *fts_query("a b"));
    ASSERT_TRUE(table);
    expect_same(**direct, *table, "a b");
    EXPECT_EQ(table->size(), 3u);
}

// Tokens are made once per row: a kept row ranked for another query ranks as a fresh one.
TEST(SearchRanking, KeptRowsRankAsFreshOnes) {
    auto tokenizer = FieldTokenizer::open();
    ASSERT_TRUE(tokenizer);
    Dice d(20250602);
    const auto fields = generated_fields(d, 300);
    const auto kept = candidates_of(fields);
    for (const std::string q : {"budget", "anna", "cafe", "budget anna", "w"}) {
        const auto match = *fts_query(q);
        auto again = bm25_ranking(kept, match, *tokenizer);
        auto fresh = bm25_ranking(candidates_of(fields), match, *tokenizer);
        ASSERT_TRUE(again && *again && fresh && *fresh);
        expect_same(**again, **fresh, q);
    }
}

}  // namespace
}  // namespace rerud::graph::suite_search
