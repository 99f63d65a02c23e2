// The order-keeping JSON tree: members in order with duplicates, the byte positions after keys
// and values, the part read before a syntax error, and the syntax errors' words and places.
#include <rerud/base/json_tree.hpp>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using rerud::base::json::kMaxDepth;
using rerud::base::json::Node;
using rerud::base::json::parse;
using rerud::base::json::parse_whole;

TEST(JsonTree, KeepsMembersInOrderWithDuplicatesAndTheirPositions) {
    constexpr std::string_view text = R"({"b": 1, "a": [true, null], "b": -2.50e1, "s": "x\ny"} )";
    const auto document = parse(text);
    ASSERT_FALSE(document.syntax) << document.syntax->message;
    ASSERT_TRUE(document.root);
    const Node& root = *document.root;
    ASSERT_EQ(root.kind, Node::Kind::Object);
    EXPECT_TRUE(root.complete);
    EXPECT_EQ(root.end, text.size() - 1);  // the blank after the value is not its own
    ASSERT_EQ(root.members.size(), 4u);
    EXPECT_EQ(root.members[0].key, "b");
    EXPECT_EQ(root.members[0].key_end, text.find(':'));
    EXPECT_EQ(root.members[0].value.kind, Node::Kind::Uint);
    EXPECT_EQ(root.members[0].value.unsigned_integer, 1u);
    EXPECT_EQ(root.members[0].value.end, text.find(','));  // a number ends where its digits do
    const Node& array = root.members[1].value;
    ASSERT_EQ(array.kind, Node::Kind::Array);
    ASSERT_EQ(array.elements.size(), 2u);
    EXPECT_TRUE(array.elements[0].boolean);
    EXPECT_EQ(array.elements[1].kind, Node::Kind::Null);
    EXPECT_EQ(array.end, text.find(']') + 1);
    EXPECT_EQ(root.members[2].value.kind, Node::Kind::Float);
    EXPECT_EQ(root.members[2].value.text, "-2.50e1");  // as written
    EXPECT_EQ(root.members[3].value.text, "x\ny");

    bool duplicate = false;
    const Node* b = root.member("b", duplicate);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(duplicate);
    EXPECT_EQ(b->kind, Node::Kind::Float);  // the last one
    duplicate = false;
    EXPECT_NE(root.member("a", duplicate), nullptr);
    EXPECT_FALSE(duplicate);
    EXPECT_EQ(root.member("none", duplicate), nullptr);
    EXPECT_FALSE(duplicate);

    const auto negative = parse_whole("-7");
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->kind, Node::Kind::Int);
    EXPECT_EQ(negative->integer, -7);
}

TEST(JsonTree, ASyntaxErrorLeavesThePartReadBeforeIt) {
    constexpr std::string_view text = R"({"a": [1, 2], "b": )";
    const auto document = parse(text);
    ASSERT_TRUE(document.syntax);
    EXPECT_EQ(document.syntax->message, "EOF while parsing a value");
    EXPECT_EQ(document.syntax->position, text.size());
    ASSERT_TRUE(document.root);
    EXPECT_FALSE(document.root->complete);
    ASSERT_EQ(document.root->members.size(), 2u);
    EXPECT_TRUE(document.root->members[0].value.complete);
    EXPECT_EQ(document.root->members[1].value.kind, Node::Kind::Missing);
    EXPECT_FALSE(parse_whole(text));

    EXPECT_FALSE(parse("").root);
}

TEST(JsonTree, NamesEachSyntaxErrorAndWhereItIs) {
    const struct {
        std::string text;
        std::string message;
        std::size_t position;
    } cases[] = {
        {"", "EOF while parsing a value", 0},
        {"[1, 2", "EOF while parsing a list", 5},
        {R"({"a": 1)", "EOF while parsing an object", 7},
        {R"("abc)", "EOF while parsing a string", 4},
        {"1 2", "trailing characters", 3},
        {"[1,]", "trailing comma", 4},
        {R"({"a": 1,})", "trailing comma", 9},
        {"{1: 2}", "key must be a string", 2},
        {R"({"a" 1})", "expected `:`", 6},
        {R"({"a": 1 "b": 2})", "expected `,` or `}`", 11},  // after the token that is out of place
        {"[1 2]", "expected `,` or `]`", 4},
        {"[,]", "expected value", 2},
        {"tru", "expected ident", 3},
        {"01", "trailing characters", 2},
        // A NUL byte does not end the text: what follows the value is still only blanks or wrong.
        {std::string("{}") + '\0', "trailing characters", 3},
        {std::string("[1] ") + '\0' + " [2]", "trailing characters", 5},
        {std::string("7") + '\0', "trailing characters", 2},
        {"-", "invalid number", 1},
        {R"("\q")", "invalid escape", 3},
        {R"("\ud800")", "lone leading surrogate in hex escape", 8},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 3},
        {std::string(kMaxDepth + 1, '['), "recursion limit exceeded", kMaxDepth + 1},
    };
    for (const auto& c : cases) {
        const auto document = parse(c.text);
        ASSERT_TRUE(document.syntax) << c.text;
        EXPECT_EQ(document.syntax->message, c.message) << c.text;
        EXPECT_EQ(document.syntax->position, c.position) << c.text;
        EXPECT_FALSE(parse_whole(c.text)) << c.text;
    }
    EXPECT_TRUE(parse_whole(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')));
}

}  // namespace
