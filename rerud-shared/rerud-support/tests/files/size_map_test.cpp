// The size map and its file: the tolerant update, the compact JSON form (checked against
// Python's json module), and the errors of reading a damaged file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include <rerud/support/size_map.hpp>

namespace rerud::support {
namespace {

namespace fs = std::filesystem;

class SizeMapFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rerud-size-map-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const char* name) const { return dir_ / name; }
    void put(const fs::path& path, const std::string& text) const { std::ofstream(path) << text; }
    static std::string slurp(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

TEST(SizeMapUpdate, IgnoresJitterAndInvalidSizes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::optional<Size> stored;
        double width, height;
        bool changed;
    };
    const Case cases[] = {
        {"new name", std::nullopt, 1100, 680, true},
        {"within 2 in both", Size{1101.5, 679}, 1100, 680, false},
        {"exactly 2 apart", Size{1102, 682}, 1100, 680, false},
        {"3 apart in width", Size{1100, 680}, 1103, 680, true},
        {"3 apart in height", Size{1100, 680}, 1100, 683, true},
        {"stored size invalid", Size{-1, 500}, 1100, 680, true},
        {"width 0", std::nullopt, 0, 680, false},
        {"width -5", std::nullopt, -5, 680, false},
        {"height NaN", std::nullopt, 1100, nan, false},
        {"width infinite", Size{1100, 680}, inf, 680, false},
    };
    for (const Case& c : cases) {
        SizeMap map;
        if (c.stored) map["main"] = *c.stored;
        const SizeMap before = map;
        EXPECT_EQ(update_size(map, "main", c.width, c.height), c.changed) << c.what;
        if (c.changed)
            EXPECT_EQ(map.at("main"), (Size{c.width, c.height})) << c.what;
        else
            EXPECT_EQ(map, before) << c.what;
    }
}

TEST(SizeMapJson, CompactInNameOrderWithFractions) {
    SizeMap map;
    map["panel"] = Size{380, 600.5};
    map["main"] = Size{1100, 680};
    EXPECT_EQ(size_map_json(map),
              R"({"main":{"width":1100.0,"height":680.0},"panel":{"width":380.0,"height":600.5}})");
    EXPECT_EQ(size_map_json({{"a", Size{1e300, 0.1}}}), R"({"a":{"width":1e+300,"height":0.1}})");
    EXPECT_EQ(size_map_json({{"a", Size{std::numeric_limits<double>::quiet_NaN(), 1}}}),
              R"({"a":{"width":null,"height":1.0}})");
    EXPECT_EQ(size_map_json({}), "{}");
    EXPECT_EQ(size_map_json({{"DP-\"1\"", Size{1, 2}}}), R"({"DP-\"1\"":{"width":1.0,"height":2.0}})");
}

TEST(SizeMapJson, ReadsObjectsAndPairsAndRejectsBadSizes) {
    struct Case {
        const char* text;
        std::optional<IoError::Kind> error;  // nothing: parses
    };
    const Case cases[] = {
        {R"({"main":{"width":1100,"height":680.5}})", std::nullopt},
        {R"({"main":[1100,680.5]})", std::nullopt},
        {R"({"main":{"height":680.5,"width":1100,"extra":true}})", std::nullopt},
        {R"({"x":{"width":-1,"height":500}})", std::nullopt},
        // Only width and height count once; what else a size carries is passed over unread.
        {R"({"main":{"width":1100,"height":680,"note":1,"note":2}})", std::nullopt},
        {R"({"main":{"width":1100,"height":680,"extra":{"k":1,"k":2}}})", std::nullopt},
        {"", IoError::Kind::unexpected_eof},
        {R"({"main":{"width":1100,)", IoError::Kind::unexpected_eof},
        // Cut inside a name, a number or a literal: the text still ended early.
        {R"({"main":{"wid)", IoError::Kind::unexpected_eof},
        {R"({"main":{"width":1100.)", IoError::Kind::unexpected_eof},
        {R"({"main":{"width":tr)", IoError::Kind::unexpected_eof},
        // Something after the whole value: the text did not end early, it goes on too long.
        {R"({"main":[1100,680]}})", IoError::Kind::invalid_data},
        {R"({"main":[1100,680]} 1)", IoError::Kind::invalid_data},
        {R"({"main":{"width":1100}})", IoError::Kind::invalid_data},
        {R"({"main":{"width":1100,"height":1,"width":2}})", IoError::Kind::invalid_data},
        {R"({"main":{"height":1,"width":1100,"height":2}})", IoError::Kind::invalid_data},
        {R"({"main":[1100]})", IoError::Kind::invalid_data},
        {R"({"main":[1100,2,3]})", IoError::Kind::invalid_data},
        {R"({"main":{"width":"1100","height":1}})", IoError::Kind::invalid_data},
        {R"([1,2])", IoError::Kind::invalid_data},
        {R"({"main":{]})", IoError::Kind::invalid_data},
        // A number beyond the range of a double is damaged data, not a size to read.
        {R"({"main":{"width":1e999,"height":680}})", IoError::Kind::invalid_data},
        {R"({"main":[1100,-1e400]})", IoError::Kind::invalid_data},
    };
    for (const Case& c : cases) {
        auto map = parse_size_map(c.text);
        if (!c.error) {
            EXPECT_TRUE(map.has_value()) << c.text << ": " << map.error().text;
        } else {
            ASSERT_FALSE(map.has_value()) << c.text;
            EXPECT_EQ(map.error().kind, *c.error) << c.text << ": " << map.error().text;
        }
    }
    EXPECT_EQ(parse_size_map(R"({"main":[1100,680.5]})")->at("main"), (Size{1100, 680.5}));
    EXPECT_EQ(parse_size_map(R"({"a":[1,1],"a":[2,2]})")->at("a"), (Size{2, 2}));
    EXPECT_EQ(parse_size_map(R"({"main":{"width":1}})").error().text,
              "invalid size for 'main': missing field `height`");
}

TEST_F(SizeMapFile, MissingFileIsNothingAndDamagedFilesAreErrors) {
    auto missing = read_json_file(file("window-sizes.json"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());

    put(file("empty.json"), "");
    EXPECT_EQ(read_json_file(file("empty.json")).error().kind, IoError::Kind::unexpected_eof);
    put(file("lacking.json"), R"({"main":{"width":1180.0}})");
    EXPECT_EQ(read_json_file(file("lacking.json")).error().kind, IoError::Kind::invalid_data);

    ASSERT_EQ(::mkdir(file("folder.json").c_str(), 0700), 0);
    auto folder = read_json_file(file("folder.json"));
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind, IoError::Kind::os);
    EXPECT_EQ(folder.error().code, EISDIR);
}

TEST_F(SizeMapFile, WritesPrivateFileThatPythonReadsBack) {
    const fs::path path = dir_ / "config" / "rure" / "window-sizes.json";
    SizeMap map;
    ASSERT_TRUE(update_size(map, "main", 1100, 680));
    ASSERT_TRUE(write_json_file(path, map).has_value());
    EXPECT_EQ(slurp(path), R"({"main":{"width":1100.0,"height":680.0}})");

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string check = "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                              "sys.exit(0 if d == {\"main\": {\"width\": 1100.0, \"height\": 680.0}} "
                              "and isinstance(d[\"main\"][\"width\"], float) else 1)' " +
                              path.string();
    EXPECT_EQ(std::system(check.c_str()), 0);

    auto back = read_json_file(path);
    ASSERT_TRUE(back.has_value() && back->has_value());
    EXPECT_EQ(**back, map);
}

}  // namespace
}  // namespace rerud::support
