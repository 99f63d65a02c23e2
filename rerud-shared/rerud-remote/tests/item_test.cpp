// Items: chunk geometry, the resume point after a broken transfer, the digest comparison and
// the ItemMeta reader.
#include <gtest/gtest.h>

#include <rerud/remote/hex.hpp>
#include <rerud/remote/item.hpp>
#include <rerud/remote/uuid.hpp>

namespace rerud::remote {
namespace {

ItemMeta item_of(std::uint64_t len) {
    ItemMeta m;
    m.plain_len = len;
    return m;
}

TEST(ItemChunks, CountRangeAndResumePoint) {
    struct Case {
        std::uint64_t len;
        std::uint32_t count;
        std::uint32_t index;
        std::uint64_t start;
        std::uint64_t end;
    };
    const std::vector<Case> cases = {
        {0, 1, 0, 0, 0},
        {1, 1, 0, 0, 1},
        {32768, 1, 0, 0, 32768},
        {32769, 2, 1, 32768, 32769},
        {100000, 4, 3, 98304, 100000},
        {100000, 4, 7, 100000, 100000},  // past the last chunk: empty at the end
        {140737488322560ULL, 4294967295u, 4294967294u, 140737488322560ULL - 32768, 140737488322560ULL},
    };
    for (const auto& c : cases) {
        const ItemMeta m = item_of(c.len);
        EXPECT_EQ(m.chunk_count(), c.count) << c.len;
        EXPECT_EQ(m.chunk_range(c.index), std::make_pair(c.start, c.end)) << c.len << " #" << c.index;
    }
    struct Resume {
        std::uint64_t len;
        std::uint64_t staged;
        std::uint32_t from;
    };
    for (const auto& r : std::vector<Resume>{{100000, 0, 0},
                                             {100000, 10000, 0},
                                             {100000, 40000, 1},
                                             {100000, 70000, 2},
                                             {100000, 100000, 4},
                                             {100000, 150000, 4},
                                             {0, 0, 0},
                                             {0, 500, 0},
                                             {32768, 32768, 1}}) {
        EXPECT_EQ(item_of(r.len).resume_index(r.staged), r.from) << r.len << " with " << r.staged;
    }
}

TEST(ItemChunks, DigestMatchesIgnoringAsciiCaseOnly) {
    ItemMeta m;
    m.sha256 = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
    EXPECT_TRUE(m.digest_matches("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_FALSE(m.digest_matches(" e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85"));
    EXPECT_FALSE(m.digest_matches("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85"));
}

TEST(ItemIds, TextIsLowercaseHyphenated8_4_4_4_12AndReadsBack) {
    const struct {
        Uuid id;
        std::string text;
    } cases[] = {
        {Uuid{}, "00000000-0000-0000-0000-000000000000"},
        {Uuid{{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}},
         "01234567-89ab-cdef-fedc-ba9876543210"},
        {Uuid{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
         "ffffffff-ffff-ffff-ffff-ffffffffffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.id.to_string(), c.text);
        std::string out = "id ";
        c.id.append_to(out);
        EXPECT_EQ(out, "id " + c.text);
        EXPECT_EQ(Uuid::parse(c.text).value(), c.id);
        EXPECT_EQ(hex_lower(c.id.bytes), std::string(c.text).erase(23, 1).erase(18, 1).erase(13, 1).erase(8, 1));
    }
}

TEST(ItemMetaJson, ReadsBothFormsAndRefusesTheRest) {
    const std::string id = R"("item_id":"0f8fad5b-d9cb-469f-a165-70867728950e")";
    auto meta = ItemMeta::from_json("{" + id + R"(,"kind":"receipt","created_at":-1,"plain_len":5,"sha256":"ab","x":[1]})");
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->kind, ItemKind::Receipt);
    EXPECT_EQ(meta->created_at, -1);
    EXPECT_FALSE(meta->name_hint);
    auto positional =
        ItemMeta::from_json(R"(["0f8fad5b-d9cb-469f-a165-70867728950e","time_entry",1,2,"cd",""])");
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(positional->name_hint, std::optional<std::string>(""));
    std::string written;
    positional->write_json(written);
    EXPECT_EQ(ItemMeta::from_json(written).value(), *positional);

    const std::string rest = R"(,"created_at":1,"plain_len":2,"sha256":"a")";
    struct Case {
        std::string json;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"{" + id + R"(,"kind":"receipt","kind":"receipt")" + rest + "}", "duplicate field `kind`"},
        {"{" + id + R"(,"kind":"receipt","created_at":1,"plain_len":2})", "missing field `sha256`"},
        {"{" + id + R"(,"kind":"Receipt")" + rest + "}", "unknown variant `Receipt`"},
        {"{" + id + R"(,"kind":"receipt","created_at":1,"plain_len":-1,"sha256":"a"})", "invalid value: integer `-1`, expected u64"},
        {"{" + id + R"(,"kind":"receipt","created_at":1,"plain_len":1.0,"sha256":"a"})", "invalid type: floating point `1.0`, expected u64"},
        {R"(["0f8fad5b-d9cb-469f-a165-70867728950e","receipt",1,2,"cd"])", "invalid length 5, expected struct ItemMeta with 6 elements"},
        {R"(["0f8fad5b-d9cb-469f-a165-70867728950e","receipt",1,2,"cd",null,7])", "invalid length 7, expected struct ItemMeta with 6 elements"},
        {R"("x")", "invalid type: string \"x\", expected struct ItemMeta"},
    };
    for (const auto& c : cases) {
        auto r = ItemMeta::from_json(c.json);
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.json << "\n  got: " << r.error();
    }
}

}  // namespace
}  // namespace rerud::remote
