// The backup container: encoding, parsing, header decoding, inspection and payload reading.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "rure/storage/backup/format.hpp"
#include "test_util.hpp"

namespace rure::storage::backup {
namespace {

using testing::TempDir;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

UtcDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned nanos = 0) {
    return *UtcDateTime::from_ymd_hms(y, mo, d, h, mi, s, nanos);
}

BackupHeader sample_header() {
    BackupHeader h;
    h.summary.clients = 2;
    h.summary.projects = 3;
    h.summary.entries = 4;
    h.summary.earliest = at(2024, 1, 2, 3, 4, 5);
    h.summary.latest = at(2025, 2, 3, 4, 5, 6);
    h.summary.created_at = at(2025, 3, 1, 9, 30, 15, 999'000'000);
    h.summary.app_version = "0.19.4";
    return h;
}

Bytes container(std::string_view magic, std::string_view json, const Bytes& payload = {}) {
    Bytes out(magic.begin(), magic.end());
    auto n = static_cast<std::uint32_t>(json.size());
    out.push_back(static_cast<std::uint8_t>(n >> 24));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(BackupFormat, PlainHeaderIsCompactJsonInWriterOrder) {
    auto h = sample_header();
    EXPECT_EQ(encode_header_json(h),
              R"({"schemaVersion":1,"encrypted":false,"summary":{"clients":2,"projects":3,"entries":4,)"
              R"("earliest":"2024-01-02T03:04:05Z","latest":"2025-02-03T04:05:06Z","createdAt":"2025-03-01T09:30:15Z",)"
              R"("appVersion":"0.19.4","modelVersion":"rure-sqlite-1"}})");
    h.summary.earliest.reset();
    h.summary.latest.reset();
    h.encrypted = true;
    h.salt = Bytes{0xfb, 0xff, 0x00};
    h.iterations = kDefaultIterations;
    EXPECT_EQ(encode_header_json(h),
              R"({"schemaVersion":1,"encrypted":true,"salt":"+/8A","iterations":200000,"summary":{"clients":2,)"
              R"("projects":3,"entries":4,"createdAt":"2025-03-01T09:30:15Z","appVersion":"0.19.4",)"
              R"("modelVersion":"rure-sqlite-1"}})");
}

TEST(BackupFormat, EncodeAndParseRoundTrip) {
    auto h = sample_header();
    Bytes payload = bytes_of("SQLite format 3\0 and more");
    auto file = BackupHeader::encode(kMagic, h, payload);
    ASSERT_TRUE(file);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(file->data()), 8), "ZAMTBK02");
    auto json = encode_header_json(h);
    EXPECT_EQ(file->size(), 12 + json.size() + payload.size());
    EXPECT_EQ((std::uint32_t{(*file)[8]} << 24) | ((*file)[9] << 16) | ((*file)[10] << 8) | (*file)[11], json.size());
    auto parsed = parse_container(*file);
    ASSERT_TRUE(parsed);
    h.summary.created_at = at(2025, 3, 1, 9, 30, 15);  // fractions are dropped when writing
    EXPECT_EQ(parsed->header, h);
    EXPECT_EQ(parsed->payload, payload);
}

TEST(BackupFormat, ContainerErrorsInOrder) {
    const std::string ok_json = encode_header_json(sample_header());
    struct Case {
        const char* name;
        Bytes file;
        BackupArchiveError error;
    };
    Bytes twelve = container("ZAMTBK02", "");
    Bytes beyond = container("ZAMTBK02", ok_json);
    beyond[11] = static_cast<std::uint8_t>(beyond[11] + 1);  // one byte more than there is
    const Case cases[] = {
        {"empty", {}, BackupArchiveError::Truncated},
        {"eleven bytes", bytes_of("ZAMTBK02\0\0\0"), BackupArchiveError::Truncated},
        {"eleven bytes of garbage", bytes_of("hello world"), BackupArchiveError::Truncated},
        {"bad magic", container("ZAMTBK03", ok_json), BackupArchiveError::BadMagic},
        {"lower-case magic", container("zamtbk02", ok_json), BackupArchiveError::BadMagic},
        {"empty header", twelve, BackupArchiveError::HeaderDecodeFailed},
        {"length beyond the end", beyond, BackupArchiveError::Truncated},
        {"header not JSON", container("ZAMTBK02", "{nope"), BackupArchiveError::HeaderDecodeFailed},
    };
    for (const auto& c : cases) {
        auto r = parse_container(c.file);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    EXPECT_EQ(twelve.size(), 12u);
}

TEST(BackupFormat, OldMagicReadsLikeTheNewOne) {
    auto json = encode_header_json(sample_header());
    auto v1 = parse_container(container("ZAMTBK01", json, bytes_of("abc")));
    auto v2 = parse_container(container("ZAMTBK02", json, bytes_of("abc")));
    ASSERT_TRUE(v1 && v2);
    EXPECT_EQ(v1->header, v2->header);
    EXPECT_EQ(v1->payload, v2->payload);
}

TEST(BackupFormat, HeaderDecodingRules) {
    const std::string summary =
        R"({"clients":1,"projects":2,"entries":3,"createdAt":"2025-03-01T09:30:15Z","appVersion":"1","modelVersion":"rure-sqlite-1"})";
    struct Case {
        const char* name;
        std::string json;
        bool ok;
    };
    const Case cases[] = {
        {"minimal", R"({"schemaVersion":1,"encrypted":false,"summary":)" + summary + "}", true},
        {"any key order", R"({"summary":)" + summary + R"(,"encrypted":false,"schemaVersion":7})", true},
        {"extra key ignored", R"({"schemaVersion":1,"encrypted":false,"extra":[1,{"a":2}],"summary":)" + summary + "}",
         true},
        {"nulls for optional keys",
         R"({"schemaVersion":1,"encrypted":false,"salt":null,"iterations":null,"summary":)" + summary + "}", true},
        {"trailing whitespace", R"({"schemaVersion":1,"encrypted":false,"summary":)" + summary + "} \n\t\r ", true},
        {"array form", R"([1,false,null,null,[1,2,3,null,null,"2025-03-01T09:30:15Z","1","rure-sqlite-1"]])", true},
        {"negative schema version", R"({"schemaVersion":-5,"encrypted":false,"summary":)" + summary + "}", true},
        {"duplicate key", R"({"schemaVersion":1,"schemaVersion":1,"encrypted":false,"summary":)" + summary + "}", false},
        {"duplicate key in summary",
         R"({"schemaVersion":1,"encrypted":false,"summary":{"clients":1,"clients":1,"projects":2,"entries":3,"createdAt":"2025-03-01T09:30:15Z","appVersion":"1","modelVersion":"x"}})",
         false},
        {"missing encrypted", R"({"schemaVersion":1,"summary":)" + summary + "}", false},
        {"missing summary", R"({"schemaVersion":1,"encrypted":false})", false},
        {"missing createdAt",
         R"({"schemaVersion":1,"encrypted":false,"summary":{"clients":1,"projects":2,"entries":3,"appVersion":"1","modelVersion":"x"}})",
         false},
        {"trailing garbage", R"({"schemaVersion":1,"encrypted":false,"summary":)" + summary + "}x", false},
        {"short header array", R"([1,false,null,null])", false},
        {"long summary array", R"([1,false,null,null,[1,2,3,null,null,"2025-03-01T09:30:15Z","1","m",9]])", false},
        {"float count",
         R"({"schemaVersion":1,"encrypted":false,"summary":{"clients":1.0,"projects":2,"entries":3,"createdAt":"2025-03-01T09:30:15Z","appVersion":"1","modelVersion":"x"}})",
         false},
        {"string flag", R"({"schemaVersion":1,"encrypted":"no","summary":)" + summary + "}", false},
        {"invalid base64", R"({"schemaVersion":1,"encrypted":true,"salt":"abc","summary":)" + summary + "}", false},
        {"base64 outside alphabet", R"({"schemaVersion":1,"encrypted":true,"salt":"ab-_","summary":)" + summary + "}",
         false},
        {"negative iterations", R"({"schemaVersion":1,"encrypted":true,"iterations":-1,"summary":)" + summary + "}",
         false},
        {"iterations beyond 32 bits",
         R"({"schemaVersion":1,"encrypted":true,"iterations":4294967296,"summary":)" + summary + "}", false},
        {"iterations at the limit",
         R"({"schemaVersion":1,"encrypted":true,"iterations":10000000,"summary":)" + summary + "}", true},
        {"iterations above the limit",
         R"({"schemaVersion":1,"encrypted":true,"iterations":10000001,"summary":)" + summary + "}", false},
        {"not an object", R"("header")", false},
    };
    for (const auto& c : cases) {
        auto r = decode_header_json(c.json);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!c.ok && !r) {
            EXPECT_EQ(r.error(), BackupArchiveError::HeaderDecodeFailed) << c.name;
        }
    }
}

TEST(BackupFormat, HeaderTimestamps) {
    struct Case {
        const char* text;
        std::optional<UtcDateTime> expected;
    };
    const Case cases[] = {
        {"2025-03-01T10:15:30.999+01:00", at(2025, 3, 1, 9, 15, 30, 999'000'000)},
        {"2025-03-01t09:15:30z", at(2025, 3, 1, 9, 15, 30)},
        {"2025-03-01 09:15:30Z", at(2025, 3, 1, 9, 15, 30)},
        {"2025-03-01T00:15:30-02:30", at(2025, 3, 1, 2, 45, 30)},
        {"2025-03-01T09:15:30.123456789Z", at(2025, 3, 1, 9, 15, 30, 123'456'789)},
        {"2025-03-01T09:15:30", std::nullopt},
        {"2025-03-01T09:15:30+0100", std::nullopt},
        {"2025-02-30T09:15:30Z", std::nullopt},
        {"2025-03-01T24:00:00Z", std::nullopt},
        {"2025-3-01T09:15:30Z", std::nullopt},
        {"2025-03-01T09:15:30.Z", std::nullopt},
        {"2025-03-01T09:15:30Z ", std::nullopt},
        {"", std::nullopt},
        // An offset may not carry the time out of the years 0001..9999, which the writer
        // could only give back with a sign this reader refuses.
        {"0001-01-01T00:59:59+01:00", std::nullopt},
        {"0001-01-01T01:00:00+01:00", at(1, 1, 1, 0, 0, 0)},
        {"0000-12-31T23:00:00-01:00", at(1, 1, 1, 0, 0, 0)},
        {"0000-01-01T00:00:00Z", std::nullopt},
        {"9999-12-31T23:59:59-00:01", std::nullopt},
        {"9999-12-31T23:59:59+00:01", at(9999, 12, 31, 23, 58, 59)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_header_time(c.text), c.expected) << c.text;
    EXPECT_EQ(format_header_time(at(2025, 3, 1, 9, 15, 30, 999'000'000)), "2025-03-01T09:15:30Z");

    std::string json =
        R"({"schemaVersion":1,"encrypted":false,"summary":{"clients":0,"projects":0,"entries":0,"createdAt":"2025-03-01T10:15:30.999+01:00","appVersion":"1","modelVersion":"rure-sqlite-1"}})";
    auto h = decode_header_json(json);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->summary.created_at, at(2025, 3, 1, 9, 15, 30, 999'000'000));
    EXPECT_NE(encode_header_json(*h).find(R"("createdAt":"2025-03-01T09:15:30Z")"), std::string::npos);
    EXPECT_FALSE(h->summary.earliest);
    EXPECT_EQ(encode_header_json(*h).find("earliest"), std::string::npos);

    auto bad = decode_header_json(R"({"schemaVersion":1,"encrypted":false,"summary":{"clients":0,"projects":0,)"
                                  R"("entries":0,"createdAt":"yesterday","appVersion":"1","modelVersion":"m"}})");
    EXPECT_FALSE(bad);
}

TEST(BackupFormat, Base64IsStrict) {
    EXPECT_EQ(base64_encode(bytes_of("")), "");
    EXPECT_EQ(base64_encode(bytes_of("f")), "Zg==");
    EXPECT_EQ(base64_encode(bytes_of("fo")), "Zm8=");
    EXPECT_EQ(base64_encode(bytes_of("foobar")), "Zm9vYmFy");
    EXPECT_EQ(base64_decode("Zm9vYmE="), bytes_of("fooba"));
    EXPECT_EQ(base64_decode(""), Bytes{});
    EXPECT_FALSE(base64_decode("Zg"));      // padding required
    EXPECT_FALSE(base64_decode("Zh=="));    // non-zero trailing bits
    EXPECT_FALSE(base64_decode("Zg==Zg==")); // padding only at the end
    EXPECT_FALSE(base64_decode("Z===")); 
}

TEST(BackupFormat, InspectFile) {
    TempDir dir;
    auto h = sample_header();
    auto file = BackupHeader::encode(kMagic, h, bytes_of("payload"));
    testing::write_file(dir / "a.zamtbackup", *file);
    auto ok = inspect_file(dir / "a.zamtbackup");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->path, dir / "a.zamtbackup");
    EXPECT_FALSE(ok->from_older_store);
    EXPECT_EQ(ok->header.summary.entries, 4);

    for (std::string model : {"Quillomar", "", "rure-sqlite-10", "RURE-SQLITE-1"}) {
        h.summary.model_version = model;
        testing::write_file(dir / "b.zamtbackup", *BackupHeader::encode(kMagic, h, {}));
        auto older = inspect_file(dir / "b.zamtbackup");
        ASSERT_TRUE(older) << model;
        EXPECT_TRUE(older->from_older_store) << model;
    }

    auto missing = inspect_file(dir / "missing.zamtbackup");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), BackupError::io_failed("No such file or directory"));
    EXPECT_EQ(to_string(missing.error()), "Vorgang fehlgeschlagen: No such file or directory");

    testing::write_text(dir / "short.zamtbackup", "ZAMTBK02abc");
    auto truncated = inspect_file(dir / "short.zamtbackup");
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error(), BackupError::from_archive(BackupArchiveError::Truncated));
    EXPECT_EQ(l10n_key(truncated.error()).key, "backup.error.unsupported");
}

TEST(BackupFormat, ReadPayloadPlainAndEncrypted) {
    TempDir dir;
    Bytes plain = bytes_of("SQLite format 3 -- pretend database bytes");

    auto h = sample_header();
    testing::write_file(dir / "plain.zamtbackup", *BackupHeader::encode(kMagic, h, plain));
    for (std::optional<std::string_view> pw : {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
                                               std::optional<std::string_view>{"ignored"}}) {
        auto r = read_payload(dir / "plain.zamtbackup", pw);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->database, plain);
    }

    auto salt = *random_salt();
    auto sealed = *seal(plain, "pässwort", salt, kDefaultIterations);
    h.encrypted = true;
    h.salt = salt;
    h.iterations.reset();  // absent: 200,000 is used
    testing::write_file(dir / "enc.zamtbackup", *BackupHeader::encode(kMagicV1, h, sealed));

    auto opened = read_payload(dir / "enc.zamtbackup", "pässwort");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->database, plain);
    EXPECT_EQ(read_payload(dir / "enc.zamtbackup", std::nullopt).error(), BackupError::password_required());
    EXPECT_EQ(read_payload(dir / "enc.zamtbackup", "").error(), BackupError::password_required());
    auto wrong = read_payload(dir / "enc.zamtbackup", "passwort");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), BackupError::wrong_password());
    EXPECT_EQ(to_string(wrong.error()), "Passwort falsch oder Datei beschädigt.");

    // a different iteration count in the header fails like a wrong password
    h.iterations = 1000;
    testing::write_file(dir / "iter.zamtbackup", *BackupHeader::encode(kMagic, h, sealed));
    EXPECT_EQ(read_payload(dir / "iter.zamtbackup", "pässwort").error(), BackupError::wrong_password());
    h.iterations = 0;
    testing::write_file(dir / "zero.zamtbackup", *BackupHeader::encode(kMagic, h, sealed));
    EXPECT_EQ(read_payload(dir / "zero.zamtbackup", "pässwort").error(), BackupError::wrong_password());

    // no salt
    h.iterations = kDefaultIterations;
    h.salt.reset();
    testing::write_file(dir / "nosalt.zamtbackup", *BackupHeader::encode(kMagic, h, sealed));
    EXPECT_EQ(read_payload(dir / "nosalt.zamtbackup", "pässwort").error(), BackupError::wrong_password());

    // one flipped bit in nonce, ciphertext or tag
    h.salt = salt;
    for (std::size_t pos : {std::size_t{0}, std::size_t{12}, sealed.size() / 2, sealed.size() - 1}) {
        auto damaged = sealed;
        damaged[pos] ^= 0x80;
        testing::write_file(dir / "flip.zamtbackup", *BackupHeader::encode(kMagic, h, damaged));
        EXPECT_EQ(read_payload(dir / "flip.zamtbackup", "pässwort").error(), BackupError::wrong_password()) << pos;
    }
    // payload shorter than nonce and tag
    testing::write_file(dir / "short.zamtbackup", *BackupHeader::encode(kMagic, h, Bytes(27, 0)));
    EXPECT_EQ(read_payload(dir / "short.zamtbackup", "pässwort").error(), BackupError::wrong_password());
}

// A file larger than this machine's memory (here a sparse one of 8 TiB that starts as a real
// backup) cannot be held whole: both readers answer with the operating system's text for that
// instead of trying to allocate it.
TEST(BackupFormat, FileLargerThanMemoryIsAnIoFailure) {
    TempDir dir;
    const auto path = dir / "huge.zamtbackup";
    testing::write_file(path, *BackupHeader::encode(kMagic, sample_header(), bytes_of("SQLite format 3")));
    std::error_code ec;
    std::filesystem::resize_file(path, std::uintmax_t{8} << 40, ec);
    if (ec) GTEST_SKIP() << "no sparse file of 8 TiB here: " << ec.message();

    const auto too_large = BackupError::io_failed(std::system_category().message(ENOMEM));
    auto inspected = inspect_file(path);
    ASSERT_FALSE(inspected);
    EXPECT_EQ(inspected.error(), too_large);
    auto payload = read_payload(path, std::nullopt);
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error(), too_large);
}

// A FIFO, a folder or a device picked as the backup is refused with the operating system's
// text at once: neither reader waits on a FIFO for a writer that never comes.
TEST(BackupFormat, PathThatIsNoRegularFileIsAnIoFailureWithoutWaiting) {
    TempDir dir;
    const auto fifo = dir / "pipe.zamtbackup";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::filesystem::create_directories(dir / "folder.zamtbackup");
    struct Case {
        std::filesystem::path path;
        int err;
    };
    const Case cases[] = {
        {fifo, EINVAL},
        {dir / "folder.zamtbackup", EISDIR},
        {"/dev/null", EINVAL},
    };
    const auto within_seconds = [&fifo](auto read) {
        auto pending = std::async(std::launch::async, read);
        if (pending.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            // Still blocked opening the FIFO: a writer that comes and goes lets it return.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "the reader waited for a writer";
        }
        return pending.get();
    };
    for (const Case& c : cases) {
        const auto expected = BackupError::io_failed(std::system_category().message(c.err));
        const auto inspected = within_seconds([&c] { return inspect_file(c.path); });
        ASSERT_FALSE(inspected) << c.path;
        EXPECT_EQ(inspected.error(), expected) << c.path;
        const auto payload = within_seconds([&c] { return read_payload(c.path, std::nullopt); });
        ASSERT_FALSE(payload) << c.path;
        EXPECT_EQ(payload.error(), expected) << c.path;
    }
}

// A backup another process holds a write lease on (a file server sharing its folder) is read
// once the holder lets the lease go, where an open that may not wait refused it at once.
TEST(BackupFormat, FileUnderAWriteLeaseIsReadOnceTheLeaseIsLetGo) {
    TempDir dir;
    const auto path = dir / "leased.zamtbackup";
    const Bytes plain = bytes_of("SQLite format 3");
    testing::write_file(path, *BackupHeader::encode(kMagic, sample_header(), plain));
    // The lease's holder is this process: the kernel's signal that a reader waits is not to end it.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGIO, &ignore, &before), 0);
    const auto read_once_let_go = [&path](auto read) {
        const int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(holder, 0) << std::strerror(errno);
        if (::fcntl(holder, F_SETLEASE, F_WRLCK) != 0) {
            ::close(holder);
            return std::optional<decltype(read())>();
        }
        auto pending = std::async(std::launch::async, read);
        // The reader's open asks for the lease back; it is let go then, or after a while all the same.
        for (int i = 0; i < 500 && ::fcntl(holder, F_GETLEASE) == F_WRLCK; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_NE(::fcntl(holder, F_GETLEASE), F_WRLCK) << "no reader asked for the lease";
        EXPECT_EQ(::fcntl(holder, F_SETLEASE, F_UNLCK), 0) << std::strerror(errno);
        ::close(holder);
        return std::optional(pending.get());
    };
    const auto inspected = read_once_let_go([&path] { return inspect_file(path); });
    const auto payload = read_once_let_go([&path] { return read_payload(path, std::nullopt); });
    ::sigaction(SIGIO, &before, nullptr);
    if (!inspected || !payload) GTEST_SKIP() << "this file system takes no leases";
    ASSERT_TRUE(*inspected) << to_string(inspected->error());
    EXPECT_EQ((*inspected)->header.summary.entries, 4u);
    ASSERT_TRUE(*payload) << to_string(payload->error());
    EXPECT_EQ((*payload)->database, plain);
}

TEST(BackupFormat, ErrorTextsAndKeys) {
    struct Case {
        BackupError error;
        std::string text;
        BackupTextKey key;
    };
    const Case cases[] = {
        {BackupError::no_store_url(), "Kein Datenspeicher gefunden.", {"backup.error.noStore", {}}},
        {BackupError::password_required(), "Dieses Backup ist verschlüsselt — bitte Passwort eingeben.",
         {"backup.error.passwordRequired", {}}},
        {BackupError::wrong_password(), "Passwort falsch oder Datei beschädigt.", {"backup.error.wrongPassword", {}}},
        {BackupError::io_failed("Platte voll"), "Vorgang fehlgeschlagen: Platte voll",
         {"backup.error.ioFailed", {"Platte voll"}}},
        {BackupError::from_archive(BackupArchiveError::BadMagic), "bad magic", {"backup.error.unsupported", {}}},
        {BackupError::from_archive(BackupArchiveError::Truncated), "truncated", {"backup.error.unsupported", {}}},
        {BackupError::from_archive(BackupArchiveError::HeaderDecodeFailed), "header decode failed",
         {"backup.error.unsupported", {}}},
        {BackupError::from_archive(BackupArchiveError::EncodeFailed), "encode failed",
         {"backup.error.unsupported", {}}},
        {BackupError::from_crypto(BackupCryptoError::random_generation_failed(-5)),
         "Could not generate secure random data (error -5) — the backup was not created.",
         {"backup.error.randomFailed", {"-5"}}},
        {BackupError::from_crypto(BackupCryptoError::empty_password()), "empty password",
         {"backup.error.wrongPassword", {}}},
        {BackupError::from_crypto(BackupCryptoError::decryption_failed()), "decryption failed",
         {"backup.error.wrongPassword", {}}},
        {BackupError::unsupported_payload(), "Vorgang fehlgeschlagen: unbekanntes Backup-Format",
         {"backup.error.unsupported", {}}},
        {BackupError::unknown_core_data_model("ohne Z_PK-Spalte: ZCLIENT"),
         "Vorgang fehlgeschlagen: unbekanntes Core-Data-Modell (ohne Z_PK-Spalte: ZCLIENT) — Import abgebrochen, "
         "bestehender Stand bleibt unverändert",
         {"backup.error.ioFailed",
          {"unbekanntes Core-Data-Modell (ohne Z_PK-Spalte: ZCLIENT) — Import abgebrochen, bestehender Stand bleibt "
           "unverändert"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.error), c.text);
        EXPECT_EQ(l10n_key(c.error), c.key) << c.text;
    }
}

}  // namespace
}  // namespace rure::storage::backup
