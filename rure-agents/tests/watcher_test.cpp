// The watcher on a real sessions folder: offsets, partial lines, ordering and damage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include <rerud/ai/hook_script.hpp>
#include <rure/agents/watcher.hpp>

#include "agents_test_support.hpp"

namespace rure::agents::watcher {
namespace {

using namespace testing;

class WatcherTest : public ::testing::Test {
protected:
    fs::path folder() const { return dir / "container/ai-sessions"; }
    fs::path offsets_file() const { return folder() / std::string(kOffsetsFile); }
    Watcher make() const { return Watcher(folder(), offsets_file()); }
    void add(const std::string& file, const std::string& session, UtcDateTime t, const char* kind = "activity") {
        append_line(folder() / file, event_line("claude", session, "/w", kind, t));
    }
    // Another file, with `text`, put in the place of the event file `file` (a new inode).
    void replace(const std::string& file, const std::string& text) const {
        write_file(dir / "next.jsonl", text, 0600);
        fs::rename(dir / "next.jsonl", folder() / file);
    }
    static std::vector<std::string> sessions(const std::vector<AgentSessionEvent>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.session_id + "@" + std::to_string(e.timestamp.seconds_of_day() / 60 % 60));
        return out;
    }

    TempDir dir;
};

TEST_F(WatcherTest, TheFirstPollReadsEveryFileInTimeOrderAndRemembersTheOffsets) {
    add("claude-a.jsonl", "a", at(10, 5));
    add("claude-a.jsonl", "a", at(10, 1));
    add("claude-b.jsonl", "b", at(10, 3));
    Watcher w = make();
    // Within a file the line order holds even when a clock went back: b (10:03) comes first.
    EXPECT_EQ(sessions(w.poll()), (std::vector<std::string>{"b@3", "a@5", "a@1"}));
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(offsets_file()), 0600u);
    const auto saved = decode_offsets(read_file(offsets_file()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->at("claude-a.jsonl").consumed, fs::file_size(folder() / "claude-a.jsonl"));
    EXPECT_EQ(read_file(offsets_file()).find(' '), std::string::npos);

    // A second poll with nothing new returns nothing and leaves the offsets file alone.
    const auto inode = fs::last_write_time(offsets_file());
    EXPECT_TRUE(w.poll().empty());
    EXPECT_EQ(fs::last_write_time(offsets_file()), inode);

    // A restarted watcher continues where the last one stopped.
    add("claude-b.jsonl", "b", at(10, 7));
    EXPECT_EQ(sessions(make().poll()), (std::vector<std::string>{"b@7"}));
}

TEST_F(WatcherTest, APartialLineWaitsUntilItIsComplete) {
    const std::string line = event_line("claude", "p", "/w", "start", at(10, 0));
    write_file(folder() / "claude-p.jsonl", line.substr(0, 20), 0600);
    Watcher w = make();
    EXPECT_TRUE(w.poll().empty());
    EXPECT_EQ(w.offsets().at("claude-p.jsonl").consumed, 0u);  // the new file got its entry
    EXPECT_TRUE(fs::exists(offsets_file()));
    append_line(folder() / "claude-p.jsonl", line.substr(20));
    EXPECT_EQ(sessions(w.poll()), (std::vector<std::string>{"p@0"}));
    EXPECT_EQ(w.offsets().at("claude-p.jsonl").consumed, line.size());
}

// A write cut short by a full disk leaves the start of a line without its line feed, a crash
// zeros; the next hook's whole line lands right after them. The damage is lost, the whole line
// is read.
TEST_F(WatcherTest, ALineCutShortByAFullDiskCostsOnlyItself) {
    const std::string cut = event_line("claude", "cut", "/w", "activity", at(10, 2), "Acme");
    const std::string compact = R"({"tool":"claude","sessionId":"cut","cwd":"/w","kind":"activity","timestamp":"2025-03-04T10:02:00Z"})";
    const struct {
        const char* name;
        std::string torn;  // what the failed write left
        std::vector<std::string> sessions;
    } cases[] = {
        {"only the brace", cut.substr(0, 1), {"whole@3"}},
        {"inside a key", cut.substr(0, 4), {"whole@3"}},
        {"inside a value", cut.substr(0, cut.find("/w") + 1), {"whole@3"}},
        {"after the project's name", cut.substr(0, cut.find("Acme") + 5), {"whole@3"}},
        {"before the closing brace", cut.substr(0, cut.size() - 2), {"whole@3"}},
        {"compact, inside the timestamp", compact.substr(0, compact.size() - 5), {"whole@3"}},
        {"two cut lines in a row", cut.substr(0, 30) + cut.substr(0, 50), {"whole@3"}},
        // A crash can leave zeros where lines never reached the disk.
        {"zeros", std::string(4096, '\0'), {"whole@3"}},
        {"a cut line and zeros", cut.substr(0, 30) + std::string(512, '\0'), {"whole@3"}},
        // All but the line feed was written: the event is whole and is kept.
        {"only the line feed", cut.substr(0, cut.size() - 1), {"cut@2", "whole@3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "container");
        const fs::path file = folder() / "claude-cut.jsonl";
        append_line(file, event_line("claude", "before", "/w", "start", at(10, 1)) + c.torn);
        Watcher w = make();
        EXPECT_EQ(sessions(w.poll()), (std::vector<std::string>{"before@1"}));
        append_line(file, event_line("claude", "whole", "/w", "activity", at(10, 3)));
        EXPECT_EQ(sessions(w.poll()), c.sessions);
        EXPECT_EQ(w.offsets().at("claude-cut.jsonl").consumed, fs::file_size(file));
        add("claude-cut.jsonl", "after", at(10, 4));
        EXPECT_EQ(sessions(w.poll()), (std::vector<std::string>{"after@4"}));
    }
}

// A brace at the end of a text of the whole line stands right before a quote, as an object's
// brace does before its first key: the whole line is still found after the cut one.
TEST_F(WatcherTest, TheWholeLineAfterACutOneMayHoldBracesInItsTexts) {
    const std::string cut = event_line("claude", "cut", "/w", "activity", at(10, 2));
    const struct {
        const char* name;
        std::string cwd;
        std::optional<std::string> project;
    } cases[] = {
        {"a folder ending in a brace", "/w/{", {}},
        {"a brace and a space", "/w/{ ", {}},
        {"braces in the folder and the project", "/{a}/{", "Acme {"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "container");
        const fs::path file = folder() / "claude-cut.jsonl";
        append_line(file, cut.substr(0, 30));
        Watcher w = make();
        EXPECT_TRUE(w.poll().empty());
        append_line(file, event_line("claude", "whole", c.cwd, "activity", at(10, 3), c.project));
        const auto events = w.poll();
        ASSERT_EQ(sessions(events), (std::vector<std::string>{"whole@3"}));
        EXPECT_EQ(events[0].cwd, c.cwd);
        EXPECT_EQ(events[0].project, c.project);
    }
}

TEST_F(WatcherTest, DeletedTruncatedAndBadFilesAreHandled) {
    add("claude-a.jsonl", "a", at(10, 1));
    add("claude-a.jsonl", "a", at(10, 2));
    Watcher w = make();
    EXPECT_EQ(w.poll().size(), 2u);

    // Truncated below its offset: read again from the start.
    write_file(folder() / "claude-a.jsonl", event_line("claude", "a", "/w", "end", at(10, 9)), 0600);
    EXPECT_EQ(sessions(w.poll()), (std::vector<std::string>{"a@9"}));

    // Deleted: its offset goes, and a new file of that name is read from its start.
    fs::remove(folder() / "claude-a.jsonl");
    EXPECT_TRUE(w.poll().empty());
    EXPECT_EQ(decode_offsets(read_file(offsets_file()))->count("claude-a.jsonl"), 0u);
    add("claude-a.jsonl", "a", at(10, 11));
    EXPECT_EQ(sessions(w.poll()), (std::vector<std::string>{"a@11"}));

    // Invalid lines are consumed silently.
    append_line(folder() / "claude-a.jsonl", "not an event\n\n");
    EXPECT_TRUE(w.poll().empty());
    EXPECT_EQ(w.offsets().at("claude-a.jsonl").consumed, fs::file_size(folder() / "claude-a.jsonl"));
}

// Names that come, go and grow between the names already read, over several polls: each line
// is read once, and every non-empty file's offset, in memory, in the offsets file and for a
// restarted watcher, is the end of its last line. A name beyond ASCII ("é") sorts after every
// ASCII one, in the listing as among the offsets.
TEST_F(WatcherTest, NamesThatComeAndGoAmongTheKnownOnesAreEachReadFromTheirOffset) {
    using Step = std::function<void()>;
    const auto add_to = [&](const char* session, unsigned minute) {
        return [this, session, minute] { add(std::string("claude-") + session + ".jsonl", session, at(10, minute)); };
    };
    const auto remove = [&](const char* session) {
        return [this, session] { fs::remove(folder() / (std::string("claude-") + session + ".jsonl")); };
    };
    const auto partial = [&](const char* session, std::string text) {
        return [this, session, text] { append_line(folder() / (std::string("claude-") + session + ".jsonl"), text); };
    };
    const std::string whole = event_line("claude", "f", "/w", "activity", at(10, 20));
    const struct {
        std::vector<Step> steps;
        std::vector<std::string> events;
    } polls[] = {
        {{add_to("\xC3\xA9", 0), add_to("c", 1), add_to("e", 2), add_to("a", 3)}, {"\xC3\xA9@0", "c@1", "e@2", "a@3"}},
        // New names before, between and after the known ones; one of them only a partial line.
        {{add_to("d", 4), add_to("0", 5), add_to("e", 6), add_to("b", 7), partial("f", whole.substr(0, 10))},
         {"d@4", "0@5", "e@6", "b@7"}},
        {{}, {}},
        // A known name goes; names right beside it come and grow.
        {{remove("c"), add_to("cc", 8), add_to("b", 9), add_to("d", 10), partial("f", whole.substr(10))},
         {"cc@8", "b@9", "d@10", "f@20"}},
        {{remove("0"), remove("e"), add_to("a", 11), add_to("ee", 12), add_to("\xC3\xA9", 14)}, {"a@11", "ee@12", "\xC3\xA9@14"}},
        {{add_to("c", 13)}, {"c@13"}},
    };
    fs::create_directories(folder());
    Watcher w = make();
    for (std::size_t n = 0; n < std::size(polls); ++n) {
        SCOPED_TRACE(n);
        for (const Step& step : polls[n].steps) step();
        EXPECT_EQ(sessions(w.poll()), polls[n].events);
        std::map<std::string, std::uint64_t> line_ends;
        for (const auto& entry : fs::directory_iterator(folder())) {
            const std::string name = entry.path().filename().string();
            if (name == kOffsetsFile) continue;
            const std::size_t last = read_file(entry.path()).rfind('\n');
            line_ends[name] = last == std::string::npos ? 0 : last + 1;
        }
        std::map<std::string, std::uint64_t> consumed;
        for (const auto& [name, offset] : w.offsets()) consumed[name] = offset.consumed;
        EXPECT_EQ(consumed, line_ends);
        EXPECT_EQ(decode_offsets(read_file(offsets_file())), w.offsets());
        EXPECT_TRUE(make().poll().empty());
    }
}

// The inode and birth time of a file (no birth time where the file system keeps none).
std::pair<ino_t, std::optional<std::pair<std::int64_t, std::uint32_t>>> inode_and_birth(const fs::path& file) {
    struct statx st {};
    EXPECT_EQ(::statx(AT_FDCWD, file.c_str(), 0, STATX_INO | STATX_BTIME, &st), 0) << file;
    if ((st.stx_mask & STATX_BTIME) == 0) return {st.stx_ino, std::nullopt};
    return {st.stx_ino, std::pair{st.stx_btime.tv_sec, st.stx_btime.tv_nsec}};
}

// An offset counts in the file it was read from: a file put in its place under the same name is
// read from its start, whether it is shorter, as long or longer; one appended to, from the offset.
TEST_F(WatcherTest, AFileReplacedUnderItsNameIsReadWholeOnce) {
    const fs::path file = folder() / "claude-r.jsonl";
    const auto lines = [](std::initializer_list<unsigned> minutes) {
        std::string text;
        for (unsigned m : minutes) text += event_line("claude", "new", "/w", "activity", at(10, m));
        return text;
    };
    const struct {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> sessions;
    } cases[] = {
        {"appended to", [&] { append_line(file, lines({3})); }, {"new@3"}},
        {"renamed onto it, longer", [&] { replace("claude-r.jsonl", lines({3, 4, 5})); }, {"new@3", "new@4", "new@5"}},
        {"renamed onto it, as long", [&] { replace("claude-r.jsonl", lines({3, 4})); }, {"new@3", "new@4"}},
        // ext4 gives the new file the inode just freed; only its birth time differs. Written again
        // until it does: a file born in the tick of the one it replaces cannot be told from it.
        {"deleted and written anew, longer",
         [&] {
             const auto old = inode_and_birth(file);
             do {
                 fs::remove(file);
                 append_line(file, lines({3, 4, 5}));
             } while (old.second && inode_and_birth(file) == old);
         },
         {"new@3", "new@4", "new@5"}},
        {"truncated, shorter", [&] { write_file(file, lines({3}), 0600); }, {"new@3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "container");
        add("claude-r.jsonl", "old", at(10, 1));
        add("claude-r.jsonl", "old", at(10, 2));
        Watcher w = make();
        EXPECT_EQ(sessions(w.poll()), (std::vector<std::string>{"old@1", "old@2"}));
        c.change();
        EXPECT_EQ(sessions(w.poll()), c.sessions);
        EXPECT_TRUE(w.poll().empty());
        EXPECT_TRUE(make().poll().empty());  // a restart goes on after them
        add("claude-r.jsonl", "after", at(10, 9));
        EXPECT_EQ(sessions(make().poll()), (std::vector<std::string>{"after@9"}));
    }
}

// Offsets saved before files were told apart still count, for the files found then; what is
// saved now a watcher that knows only offsets reads as well: every value is a number, and the
// keys of the files name no event file, so it drops them.
TEST_F(WatcherTest, OffsetsSavedWithoutTheirFilesStillCount) {
    add("claude-a.jsonl", "a", at(10, 1));
    add("claude-b.jsonl", "b", at(10, 1));
    write_file(offsets_file(),
               fmt::format(R"({{"claude-a.jsonl":{},"claude-b.jsonl":{}}})", fs::file_size(folder() / "claude-a.jsonl"),
                           fs::file_size(folder() / "claude-b.jsonl")),
               0600);
    add("claude-a.jsonl", "a", at(10, 2));
    Watcher w = make();
    EXPECT_EQ(sessions(w.poll()), (std::vector<std::string>{"a@2"}));

    const auto saved = nlohmann::json::parse(read_file(offsets_file()));
    for (const auto& [key, value] : saved.items()) EXPECT_TRUE(value.is_number_unsigned()) << key;
    for (const char* name : {"claude-a.jsonl", "claude-b.jsonl"}) {
        SCOPED_TRACE(name);
        const auto [inode, birth] = inode_and_birth(folder() / name);
        EXPECT_EQ(saved.value(std::string(name) + "/inode", std::uint64_t{0}), inode);
        EXPECT_EQ(saved.contains(std::string(name) + "/born"), birth.has_value());
        EXPECT_EQ(decode_offsets(saved.dump())->at(name), w.offsets().at(name));
        EXPECT_EQ(w.offsets().at(name).file->inode, inode);
    }

    // So the file unchanged since then is known too when another takes its place.
    replace("claude-b.jsonl",
            event_line("claude", "b", "/w", "start", at(10, 3)) + event_line("claude", "b", "/w", "end", at(10, 4)));
    EXPECT_EQ(sessions(w.poll()), (std::vector<std::string>{"b@3", "b@4"}));

    // A file's keys without its offset, and keys of other kinds, are passed over.
    EXPECT_EQ(decode_offsets(R"({"a":5,"a/inode":7,"a/born":9,"b/inode":3,"c":1,"c/inode":4,"a/x":1,"d/e/inode":2})"),
              (OffsetMap{{"a", {5, FileIdentity{7, 9}}}, {"c", {1, FileIdentity{4, std::nullopt}}}}));
    EXPECT_EQ(encode_offsets({{"a", {5, FileIdentity{7, 9}}}, {"c", {1, FileIdentity{4, std::nullopt}}}}),
              R"({"a":5,"a/born":9,"a/inode":7,"c":1,"c/inode":4})");
    EXPECT_FALSE(decode_offsets(R"({"a":5,"a/inode":-7})"));
}

// The offsets file's text is the one JSON object of every key in byte order, as the JSON
// library writes it: a name's "/born" and "/inode" keys come after the names that begin with it
// and go on with a byte below "/", and names that need escapes are escaped alike.
TEST(OffsetsTextTest, KeysComeInByteOrderAndNamesAreEscapedAsAJsonObjectWritesThem) {
    const auto as_object = [](const OffsetMap& offsets) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [name, offset] : offsets) {
            object[name] = offset.consumed;
            if (!offset.file) continue;
            object[name + "/inode"] = offset.file->inode;
            if (offset.file->born_ns) object[name + "/born"] = *offset.file->born_ns;
        }
        return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    const FileIdentity born{7, 1741082400000000000};
    const FileIdentity unborn{8, std::nullopt};
    const std::vector<std::pair<const char*, OffsetMap>> cases{
        {"none", {}},
        {"one without its file", {{"claude-s1.jsonl", {1234, std::nullopt}}}},
        {"names beginning with another, below and above \"/\"",
         {{"a.jsonl", {1, born}},
          {"a.jsonl.jsonl", {2, unborn}},
          {"a.jsonl.jsonl-2.jsonl", {3, born}},
          {"a.jsonl.jsonl0.jsonl", {4, born}},
          {"a.jsonl-x.jsonl", {5, std::nullopt}},
          {"a.jsonl0.jsonl", {6, born}},
          {"a.jsonlz.jsonl", {7, unborn}},
          {"b.jsonl", {8, born}}}},
        {"names with escapes and beyond ASCII",
         {{"a\".jsonl", {1, born}},
          {"a\\b.jsonl", {2, unborn}},
          {std::string("a\n\x01\x1f\x7f.jsonl"), {3, born}},
          {"\xC3\xA9t\xC3\xA9.jsonl", {4, born}},
          {"a .jsonl", {18446744073709551615ull, FileIdentity{18446744073709551615ull, 18446744073709551615ull}}}}},
    };
    for (const auto& [name, offsets] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(encode_offsets(offsets), as_object(offsets));
        EXPECT_EQ(decode_offsets(encode_offsets(offsets)), offsets);
    }
    // Many names built from bytes below and above "/" and ones to escape, nested in each other.
    std::mt19937 random(121);
    const std::string bytes = " -.0az\"\\\t";
    OffsetMap many;
    for (int n = 0; n < 2000; ++n) {
        std::string name = random() % 3 == 0 || many.empty() ? std::string() : std::next(many.begin(), random() % many.size())->first;
        for (std::uint32_t k = random() % 3; k-- > 0;) name += bytes[random() % bytes.size()];
        if (random() % 4 == 0) name += "\xC3\xA9";
        name += ".jsonl";
        const std::uint32_t kind = random() % 3;
        many[name] = ReadOffset{random(), kind == 0 ? std::nullopt : std::optional(kind == 1 ? born : unborn)};
    }
    EXPECT_EQ(encode_offsets(many), as_object(many));
}

TEST_F(WatcherTest, OnlyRegularJsonlFilesCountAndLinksAreFollowed) {
    add("claude-a.jsonl", "a", at(10, 1));
    fs::create_directories(folder() / "dir.jsonl");
    write_file(folder() / ".jsonl", event_line("claude", "hidden", "/w", "start", at(10, 2)), 0600);
    write_file(folder() / "claude-x.JSONL", event_line("claude", "upper", "/w", "start", at(10, 3)), 0600);
    write_file(dir / "elsewhere.jsonl", event_line("claude", "linked", "/w", "start", at(10, 4)), 0600);
    fs::create_symlink(dir / "elsewhere.jsonl", folder() / "claude-l.jsonl");
    fs::create_directories(folder() / "_live");
    EXPECT_EQ(sessions(make().poll()), (std::vector<std::string>{"a@1", "linked@4"}));
}

// A name whose file cannot be examined for a while is still there: its offset stays, and once
// the file can be read again only what was appended meanwhile comes. A link to nothing is a file
// deleted: its offset goes.
TEST_F(WatcherTest, AFileThatCannotBeExaminedForAWhileKeepsItsOffset) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> break_link;
        std::vector<std::string> after_repair;
    } cases[] = {
        {"a link loop", [](const fs::path& hop) { fs::create_symlink(hop.filename(), hop); }, {"a@3"}},
        {"a link to nothing", [](const fs::path& hop) { fs::create_symlink("missing.jsonl", hop); }, {"a@1", "a@2", "a@3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "container");
        fs::remove_all(dir / "data");
        const fs::path data = dir / "data/claude-a.jsonl";
        const fs::path hop = dir / "data/hop.jsonl";
        fs::create_directories(data.parent_path());
        append_line(data, event_line("claude", "a", "/w", "start", at(10, 1)));
        append_line(data, event_line("claude", "a", "/w", "activity", at(10, 2)));
        fs::create_directories(folder());
        fs::create_symlink(data.filename(), hop);
        fs::create_symlink(hop, folder() / "claude-a.jsonl");
        Watcher w = make();
        EXPECT_EQ(sessions(w.poll()), (std::vector<std::string>{"a@1", "a@2"}));

        fs::remove(hop);
        c.break_link(hop);
        append_line(data, event_line("claude", "a", "/w", "activity", at(10, 3)));
        EXPECT_TRUE(w.poll().empty());
        EXPECT_TRUE(make().poll().empty());

        fs::remove(hop);
        fs::create_symlink(data.filename(), hop);
        EXPECT_EQ(sessions(w.poll()), c.after_repair);
        EXPECT_TRUE(make().poll().empty());
    }
}

// A file with two names in the folder (a hard link, a link to it) is read once, whether the
// second name was there before the first poll or came after it, and whichever name sorts first;
// when one of the names goes, the other goes on from where the file was read.
TEST_F(WatcherTest, AFileWithTwoNamesIsReadOnce) {
    const auto hard_link = [](const fs::path& file, const fs::path& name) { fs::create_hard_link(file, name); };
    const auto link = [](const fs::path& file, const fs::path& name) { fs::create_symlink(file.filename(), name); };
    const struct {
        const char* name;
        std::function<void(const fs::path&, const fs::path&)> make_name;
        const char* second;
        bool before_first_poll;
        const char* gone;  // the name that goes away; the other one stays
    } cases[] = {
        {"a hard link sorting first", hard_link, "a-copy.jsonl", true, "a-copy.jsonl"},
        {"a hard link made later", hard_link, "zz-copy.jsonl", false, "claude-a.jsonl"},
        {"a link sorting first, made later", link, "a-link.jsonl", false, "a-link.jsonl"},
        {"a link sorting last", link, "zz-link.jsonl", true, "zz-link.jsonl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "container");
        const fs::path file = folder() / "claude-a.jsonl";
        add("claude-a.jsonl", "a", at(10, 1));
        add("claude-a.jsonl", "a", at(10, 2));
        Watcher w = make();
        if (c.before_first_poll) c.make_name(file, folder() / c.second);
        EXPECT_EQ(sessions(w.poll()), (std::vector<std::string>{"a@1", "a@2"}));
        if (!c.before_first_poll) c.make_name(file, folder() / c.second);
        EXPECT_TRUE(w.poll().empty());
        EXPECT_TRUE(make().poll().empty());

        add("claude-a.jsonl", "a", at(10, 3));
        EXPECT_EQ(sessions(w.poll()), (std::vector<std::string>{"a@3"}));
        EXPECT_EQ(w.offsets().at(c.second), w.offsets().at("claude-a.jsonl"));

        fs::remove(folder() / c.gone);
        const std::string stays = c.gone == std::string_view("claude-a.jsonl") ? c.second : "claude-a.jsonl";
        add(stays, "a", at(10, 4));
        EXPECT_EQ(sessions(w.poll()), (std::vector<std::string>{"a@4"}));
        EXPECT_TRUE(make().poll().empty());
    }
}

// Events given back after a poll are read again, by this watcher and by the next start's: under
// every name of their file, and a line holding two events of which only the first was handled
// whole (its first event comes again rather than its second being lost).
TEST_F(WatcherTest, EventsGivenBackAreReadAgainUnderEveryNameAndASplitLineWhole) {
    const std::string cut = event_line("claude", "cut", "/w", "activity", at(10, 2));
    const struct {
        const char* name;
        std::string text;
        const char* second_name;  // a hard link to the file, or none
        std::size_t handled;
        std::vector<std::string> again;
    } cases[] = {
        {"a line after the handled one", event_line("claude", "a", "/w", "start", at(10, 1)) +
                                             event_line("claude", "a", "/w", "activity", at(10, 2)),
         nullptr, 1, {"a@2"}},
        {"a file with two names", event_line("claude", "a", "/w", "start", at(10, 1)) +
                                      event_line("claude", "a", "/w", "activity", at(10, 2)),
         "a-copy.jsonl", 1, {"a@2"}},
        {"a glued line of which the first event was handled",
         event_line("claude", "a", "/w", "start", at(10, 1)) + cut.substr(0, cut.size() - 1) +
             event_line("claude", "whole", "/w", "activity", at(10, 3)),
         nullptr, 2, {"cut@2", "whole@3"}},
        {"nothing handled", event_line("claude", "a", "/w", "start", at(10, 1)), nullptr, 0, {"a@1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "container");
        append_line(folder() / "claude-a.jsonl", c.text);
        if (c.second_name) fs::create_hard_link(folder() / "claude-a.jsonl", folder() / c.second_name);
        Watcher w = make();
        ASSERT_GT(w.poll().size(), c.handled);
        w.unread_from(c.handled);
        if (c.second_name) {
            EXPECT_EQ(w.offsets().at(c.second_name), w.offsets().at("claude-a.jsonl"));
        }
        EXPECT_EQ(sessions(make().poll()), c.again);
        EXPECT_EQ(sessions(w.poll()), c.again);
        EXPECT_TRUE(w.poll().empty());
    }
}

TEST_F(WatcherTest, AnInvalidOffsetsFileIsIgnoredAsAWhole) {
    add("claude-a.jsonl", "a", at(10, 1));
    for (const std::string& text : std::vector<std::string>{
             R"({"claude-a.jsonl":-1})", R"({"claude-a.jsonl":"5"})", R"({"claude-a.jsonl":1.5})", "[]",
             R"({"claude-a.jsonl":1} x)", "\xEF\xBB\xBF{\"claude-a.jsonl\":1}", std::string("{\"claude-a.jsonl\":1}\0x", 22)}) {
        write_file(offsets_file(), text, 0600);
        EXPECT_EQ(make().poll().size(), 1u) << text;
    }
    // A FIFO in its place counts as unreadable: the first poll does not wait on it.
    fs::remove(offsets_file());
    const std::string past_the_end = fmt::format(R"({{"claude-a.jsonl":{}}})", fs::file_size(folder() / "claude-a.jsonl"));
    EXPECT_EQ(read_past_fifo(offsets_file(), past_the_end, [&] { return make().poll().size(); }), 1u);
    EXPECT_EQ(decode_offsets(R"( {"b":1, "a":18446744073709551615, "b":2} )"),
              (OffsetMap{{"a", {18446744073709551615ull, std::nullopt}}, {"b", {2, std::nullopt}}}));
    EXPECT_EQ(encode_offsets({{"claude-s1.jsonl", {1234, std::nullopt}}, {"a", {0, std::nullopt}}}),
              R"({"a":0,"claude-s1.jsonl":1234})");
}

TEST_F(WatcherTest, WhenOffsetsCannotBeSavedEventsComeOncePerRun) {
    add("claude-a.jsonl", "a", at(10, 1));
    fs::create_directories(offsets_file() / "blocker");  // a folder where the file should be
    Watcher w = make();
    EXPECT_EQ(w.poll().size(), 1u);
    EXPECT_TRUE(w.poll().empty());
    EXPECT_EQ(make().poll().size(), 1u);
}

// Agent sessions end and start in the same moment: hook scripts and rerud-mcp runs append lines
// longer than a pipe's atomic write to one session's file all at once, while the watcher polls.
// Every line stays whole, and each event is read once, never in part.
TEST_F(WatcherTest, WritersAtOnceLeaveEveryLineWholeAndTheWatcherReadsEachOnce) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    const fs::path script = dir / "rure-agent-hook.sh";
    write_file(script, std::string(rerud::ai::hook_script_text()), 0755);
    constexpr int kLanes = 12;
    constexpr int kRuns = 6;
    const std::string padding(6000, 'x');
    std::set<std::string> written;
    std::ostringstream driver;
    driver << "export RERUD_CONTAINER_DIR=" << shell_quoted((dir / "container").string()) << "\n";
    for (int lane = 0; lane < kLanes; ++lane) {
        driver << "(\n";
        for (int run = 0; run < kRuns; ++run) {
            const std::string cwd = "/w/" + std::to_string(lane) + "-" + std::to_string(run) + "/" + padding;
            written.insert(cwd);
            if (lane % 2 == 0) {
                const std::string payload = R"({"session_id": "s", "cwd": ")" + cwd + "\"}";
                write_file(dir / ("payload-" + std::to_string(lane) + "-" + std::to_string(run)), payload);
                driver << "  sh " << shell_quoted(script.string()) << " --tool claude activity < "
                       << shell_quoted((dir / ("payload-" + std::to_string(lane) + "-" + std::to_string(run))).string())
                       << " || echo failed >&2\n";
            } else {
                driver << "  " << shell_quoted(RERUD_MCP_PROGRAM) << " agent-hook-emit claude activity s "
                       << shell_quoted(cwd) << " < /dev/null || echo failed >&2\n";
            }
        }
        driver << ") &\n";
    }
    driver << "wait\n";
    write_file(dir / "driver.sh", driver.str());

    Watcher w = make();
    std::vector<AgentSessionEvent> read;
    std::atomic<bool> done{false};
    CommandResult writers;
    std::thread run([&] {
        writers = run_command("timeout 120 sh " + shell_quoted((dir / "driver.sh").string()));
        done = true;
    });
    while (!done) {
        for (auto& event : w.poll()) read.push_back(std::move(event));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.join();
    for (auto& event : w.poll()) read.push_back(std::move(event));
    ASSERT_EQ(writers.status, 0) << writers.err;
    EXPECT_EQ(writers.err, "");

    std::multiset<std::string> seen;
    for (const auto& event : read) seen.insert(event.cwd);
    EXPECT_EQ(seen, std::multiset<std::string>(written.begin(), written.end()));
    // The file itself holds the lines one after the other, each an event on its own.
    const std::string text = read_file(folder() / "claude-s.jsonl");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::size_t lines = 0;
    for (const auto& line : split_event_lines(text)) {
        ++lines;
        EXPECT_TRUE(AgentSessionEvent::from_line(line)) << line.substr(0, 200);
    }
    EXPECT_EQ(lines, written.size());
    EXPECT_EQ(w.offsets().at("claude-s.jsonl").consumed, text.size());
}

TEST_F(WatcherTest, AnUnlistableFolderGivesNothing) {
    write_file(dir / "container", "not a folder");
    EXPECT_TRUE(make().poll().empty());
    EXPECT_FALSE(list_event_files(folder()));
    EXPECT_EQ(split_event_lines("a\n\nb\xff\n"), (std::vector<std::string>{"a", "b\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace rure::agents::watcher
