// The one error of the updater, shared by the check, the signature check, the download, the
// installation and the plugin commands. Its message is what the web UI and the log see.
#pragma once

#include <cstdint>
#include <string>

namespace rure::updater {

struct UpdaterError {
    enum class Kind : std::uint8_t {
        NoEndpoints,
        FileIo,                  // detail: the I/O error's text
        VersionSyntax,           // detail: the version parser's text
        JsonFormat,              // detail: the JSON reader's text
        NoRelease,
        UnknownArchitecture,
        UnknownOperatingSystem,
        NoExtractPath,
        BadUrl,                  // detail: the URL parser's text
        HttpClient,              // detail: the HTTP client's text
        PlatformMissing,         // detail: the platform key
        NoFallbackPlatform,      // detail: the keys tried, as ["a", "b"]
        DownloadFailed,          // detail: the text shown between backticks
        SignatureCheck,          // detail: the verifier's text
        SignatureEncoding,       // detail: the base64 decoder's text
        SignatureText,           // detail: the undecoded input
        TempDirMountMismatch,
        RestoreFailed,           // detail: where the previous app was left
        BinaryMissing,
        TempDirUnavailable,
        ElevationDenied,
        DebPackageFailed,
        PackageFailed,
        BadUpdateFormat,
        HttpRequest,             // detail: the request builder's text
        BadHeaderValue,
        BadHeaderName,
        DateFormat,
        InsecureEndpoint,
        SignedVersionMismatch,   // detail: signed version; other: announced version
        SignedVersionMissing,
        Framework,               // detail: the web-view layer's text
    };

    Kind kind = Kind::FileIo;
    std::string detail;
    std::string other;

    static UpdaterError of(Kind kind, std::string detail = {}, std::string other = {}) {
        return UpdaterError{kind, std::move(detail), std::move(other)};
    }
    // The display text.
    std::string message() const;

    bool operator==(const UpdaterError&) const = default;
};

// "The resource id {} is invalid." as the Framework variant.
UpdaterError invalid_resource(std::uint32_t id);

}  // namespace rure::updater
