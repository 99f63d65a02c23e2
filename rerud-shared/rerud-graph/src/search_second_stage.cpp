// The suite search's second stage: the candidates' field texts ranked by FTS5's bm25 for the
// match expression, as a fresh in-memory FTS5 table of those texts ranks them.
//
// Where every term of the expression is one token (every typed word but the rarest), the
// ranking is computed from the texts' tokens directly: the tokens come from FTS5's own default
// tokenizer, and the table's statistics (rows, tokens per row and in all, rows holding each
// term) and the score of each row follow FTS5's bm25 step by step in the same floating-point
// operations, so scores and order are the table's to the bit. Other expressions (a word that
// is no token or several) are ranked by the table itself.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include <rerud/base/parallel.hpp>

#include "search_stage.hpp"

namespace rerud::graph::suite_search {
namespace {

constexpr std::string_view kCreateFieldTable = "CREATE VIRTUAL TABLE m USING fts5(fields, content='')";
constexpr std::string_view kInsertField = "INSERT INTO m(rowid, fields) VALUES (?1, ?2)";

VoidResult insert_field(sqlite::Statement& insert, std::int64_t rowid, const std::string& fields) {
    RERUD_TRY(insert.bind(1, rowid));
    RERUD_TRY(insert.bind(2, fields));
    const bool row = RERUD_TRY(insert.step());
    insert.reset();
    if (row) return fail(GraphError::sqlite(0, "insert into the search table returned a row"));
    return {};
}

GraphError tokenizer_error(int rc, const char* what) {
    return GraphError::sqlite(rc, std::string("the search tokenizer failed: ") + what);
}

// The words of a match expression as fts_query writes it: quoted prefix terms ("word"*) joined
// by single spaces, the words free of quotes and spaces. None for any other text.
std::optional<std::vector<std::string_view>> match_words(std::string_view match) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < match.size()) {
        if (!words.empty()) {
            if (match[at] != ' ') return std::nullopt;
            ++at;
        }
        if (at >= match.size() || match[at] != '"') return std::nullopt;
        const std::size_t end = match.find('"', at + 1);
        if (end == std::string_view::npos || end + 1 >= match.size() || match[end + 1] != '*') return std::nullopt;
        words.push_back(match.substr(at + 1, end - at - 1));
        at = end + 2;
    }
    if (words.empty()) return std::nullopt;
    return words;
}

// Candidates whose texts are split into tokens side by side: below this many per thread one
// thread does them all.
constexpr std::size_t kTokenizedPerThread = 512;

// What the candidates' tokens tell the ranking, made side by side before its own loop: the
// tokens of those that had none yet, and per candidate the instances of each phrase.
struct CountedTokens {
    std::vector<std::optional<FieldTokens>> made;
    std::vector<std::int64_t> frequency;  // per candidate, per phrase
    std::vector<char> counted;            // whether the candidate's frequencies are in
};

// The phrase instances in one candidate's tokens: the tokens that begin with the phrase's token.
void count_phrases(const FieldTokens& tokens, const std::vector<std::string>& terms, std::int64_t* frequency) {
    for (std::size_t p = 0; p < terms.size(); ++p) frequency[p] = tokens.with_prefix(terms[p]);
}

// On as many threads as the process may use, each with a tokenizer of its own when it has
// texts to split (the first slice, on this thread, with `tokenizer`). A text that cannot be
// split is left out: the ranking's own loop then fails on it, in order. Nothing when one
// thread would do it all.
std::optional<CountedTokens> count_side_by_side(const std::vector<RowPtr>& candidates,
                                                const std::vector<std::string>& terms, FieldTokenizer& tokenizer) {
    if (candidates.size() < 2 * kTokenizedPerThread) return std::nullopt;
    const unsigned threads = rerud::base::parallel::usable_cores();
    if (threads < 2) return std::nullopt;
    CountedTokens out{std::vector<std::optional<FieldTokens>>(candidates.size()),
                      std::vector<std::int64_t>(candidates.size() * terms.size(), 0),
                      std::vector<char>(candidates.size(), 0)};
    rerud::base::parallel::run_sliced(
        candidates.size(), threads, kTokenizedPerThread, [&](std::size_t slice, std::size_t begin, std::size_t end) {
            // A slice of kept rows, which have their tokens, needs no tokenizer.
            FieldTokenizer* t = slice == 0 ? &tokenizer : nullptr;
            std::optional<FieldTokenizer> own;
            for (std::size_t i = begin; i < end; ++i) {
                const FieldTokens* tokens = candidates[i]->tokens ? &*candidates[i]->tokens : nullptr;
                if (tokens == nullptr) {
                    if (t == nullptr) {
                        auto opened = FieldTokenizer::open();
                        if (!opened) return;
                        t = &own.emplace(std::move(opened).value());
                    }
                    auto split = t->tokens(candidates[i]->fields, FTS5_TOKENIZE_DOCUMENT);
                    if (!split) continue;
                    tokens = &out.made[i].emplace(std::move(split).value());
                }
                count_phrases(*tokens, terms, &out.frequency[i * terms.size()]);
                out.counted[i] = 1;
            }
        });
    return out;
}

}  // namespace

// ---- the tokenizer --------------------------------------------------------------------------

FieldTokenizer::~FieldTokenizer() {
    if (tokenizer_ != nullptr) api_.xDelete(tokenizer_);
}

Result<FieldTokenizer> FieldTokenizer::open() {
    FieldTokenizer t;
    t.mem_ = RERUD_TRY(sqlite::Connection::open_memory());
    fts5_api* api = nullptr;
    {
        auto stmt = RERUD_TRY(t.mem_->prepare("SELECT fts5(?1)"));
        const int rc = sqlite3_bind_pointer(stmt.handle(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        if (rc != SQLITE_OK) return fail(tokenizer_error(rc, "no full-text module"));
        RERUD_TRY(stmt.step());
    }
    if (api == nullptr) return fail(tokenizer_error(SQLITE_ERROR, "no full-text module"));
    void* context = nullptr;
    int rc = api->xFindTokenizer(api, nullptr, &context, &t.api_);
    if (rc != SQLITE_OK) return fail(tokenizer_error(rc, "no default tokenizer"));
    rc = t.api_.xCreate(context, nullptr, 0, &t.tokenizer_);
    if (rc != SQLITE_OK) {
        t.tokenizer_ = nullptr;
        return fail(tokenizer_error(rc, "cannot create the default tokenizer"));
    }
    return t;
}

Result<FieldTokens> FieldTokenizer::tokens(std::string_view text, int flags) {
    FieldTokens out;
    auto add = [](void* context, int token_flags, const char* token, int bytes, int, int) -> int {
        auto* t = static_cast<FieldTokens*>(context);
        // The default tokenizer gives no tokens at one position; FTS5 would count such a token
        // into no row size.
        if ((token_flags & FTS5_TOKEN_COLOCATED) != 0) t->colocated = true;
        t->bytes.append(token, static_cast<std::size_t>(bytes));
        t->bytes.push_back('\0');
        ++t->count;
        return SQLITE_OK;
    };
    const int rc = api_.xTokenize(tokenizer_, &out, flags, text.data(), static_cast<int>(text.size()), add);
    if (rc != SQLITE_OK) return fail(tokenizer_error(rc, "a text cannot be split into tokens"));
    return out;
}

std::int64_t FieldTokens::with_prefix(std::string_view prefix) const {
    std::int64_t n = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find('\0', at);
        const std::string_view token(bytes.data() + at, end - at);
        if (token.substr(0, prefix.size()) == prefix) ++n;
        at = end + 1;
    }
    return n;
}

// ---- the rankings ---------------------------------------------------------------------------

Result<std::vector<RankedCandidate>> fts5_ranking(const std::vector<RowPtr>& candidates, const std::string& match) {
    auto mem = RERUD_TRY(sqlite::Connection::open_memory());
    RERUD_TRY(mem.execute_batch(kCreateFieldTable));
    RERUD_TRY(mem.execute_batch("BEGIN"));
    {
        auto insert = RERUD_TRY(mem.prepare(kInsertField));
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            RERUD_TRY(insert_field(insert, static_cast<std::int64_t>(i), candidates[i]->fields));
        }
    }
    RERUD_TRY(mem.execute_batch("COMMIT"));
    std::vector<RankedCandidate> ranked;
    auto select = RERUD_TRY(mem.prepare("SELECT rowid, bm25(m) FROM m WHERE m MATCH ?1 ORDER BY bm25(m), rowid"));
    RERUD_TRY(select.bind(1, match));
    for (;;) {
        const bool row = RERUD_TRY(select.step());
        if (!row) break;
        const std::int64_t id = select.column_int64(0);
        if (id >= 0 && static_cast<std::size_t>(id) < candidates.size()) {
            ranked.push_back(RankedCandidate{static_cast<std::size_t>(id), select.column_double(1)});
        }
    }
    return ranked;
}

Result<std::optional<std::vector<RankedCandidate>>> bm25_ranking(const std::vector<RowPtr>& candidates,
                                                                 const std::string& match, FieldTokenizer& tokenizer) {
    using Ranking = std::optional<std::vector<RankedCandidate>>;
    const auto words = match_words(match);
    if (!words) return Ranking();
    // One phrase per word; FTS5 tokenizes a quoted prefix term as a query.
    std::vector<std::string> terms;
    for (std::string_view word : *words) {
        const auto tokens = RERUD_TRY(tokenizer.tokens(word, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX));
        if (tokens.count != 1 || tokens.colocated) return Ranking();
        terms.emplace_back(tokens.bytes.data(), tokens.bytes.size() - 1);
    }
    const std::size_t phrases = terms.size();
    // Per candidate its size in tokens and the instances of each phrase: the tokens that begin
    // with the phrase's token.
    std::optional<CountedTokens> counted = count_side_by_side(candidates, terms, tokenizer);
    std::vector<std::int64_t> frequency =
        counted ? std::move(counted->frequency) : std::vector<std::int64_t>(candidates.size() * phrases, 0);
    std::vector<std::int64_t> rows_with(phrases, 0);
    std::int64_t total_tokens = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const StageRow& row = *candidates[i];
        if (!row.tokens && counted && counted->made[i]) row.tokens = std::move(counted->made[i]);
        if (!row.tokens) row.tokens = RERUD_TRY(tokenizer.tokens(row.fields, FTS5_TOKENIZE_DOCUMENT));
        if (row.tokens->colocated) return Ranking();
        total_tokens += row.tokens->count;
        std::int64_t* f = &frequency[i * phrases];
        if (!counted || !counted->counted[i]) count_phrases(*row.tokens, terms, f);
        for (std::size_t p = 0; p < phrases; ++p) {
            if (f[p] > 0) ++rows_with[p];
        }
    }

    // FTS5's bm25: avgdl, then the IDF of each phrase, then per matching row its score.
    const double k1 = 1.2;
    const double b = 0.75;
    const auto rows = static_cast<std::int64_t>(candidates.size());
    const double avgdl = static_cast<double>(total_tokens) / static_cast<double>(rows);
    std::vector<double> idf(phrases);
    for (std::size_t p = 0; p < phrases; ++p) {
        const std::int64_t hits = rows_with[p];
        double v = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
        if (v <= 0.0) v = 1e-6;
        idf[p] = v;
    }
    std::vector<RankedCandidate> ranked;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::int64_t* f = &frequency[i * phrases];
        if (std::any_of(f, f + phrases, [](std::int64_t n) { return n == 0; })) continue;  // all terms must match
        const double size = static_cast<double>(candidates[i]->tokens->count);
        double score = 0.0;
        for (std::size_t p = 0; p < phrases; ++p) {
            const double freq = static_cast<double>(f[p]);
            score += idf[p] * ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * size / avgdl)));
        }
        ranked.push_back(RankedCandidate{i, -1.0 * score});
    }
    // ORDER BY bm25(m), rowid.
    std::sort(ranked.begin(), ranked.end(), [](const RankedCandidate& x, const RankedCandidate& y) {
        return x.score < y.score || (x.score == y.score && x.index < y.index);
    });
    return Ranking(std::move(ranked));
}

Result<std::vector<std::size_t>> rank_candidates(const std::vector<RowPtr>& candidates, const std::string& match) {
    auto tokenizer = RERUD_TRY(FieldTokenizer::open());
    auto direct = RERUD_TRY(bm25_ranking(candidates, match, tokenizer));
    auto ranked = direct ? std::move(*direct) : RERUD_TRY(fts5_ranking(candidates, match));
    std::vector<std::size_t> order;
    order.reserve(ranked.size());
    for (const auto& r : ranked) order.push_back(r.index);
    return order;
}

}  // namespace rerud::graph::suite_search
