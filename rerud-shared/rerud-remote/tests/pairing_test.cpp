// The pairing offer's link and QR code: address choice, form encoding checked against Python's
// urllib, and the SVG rendered by rsvg-convert and read back by zbarimg.
#include <gtest/gtest.h>

#include <fstream>

#include <rerud/remote/pairing.hpp>

#include "support/python.hpp"
#include "support/temp_dir.hpp"

namespace rerud::remote::pairing {
namespace {

using companion::RemoteApp;
using testing_support::run_python;
using testing_support::TempDir;

SocketAddress addr(std::string_view ip, std::uint16_t port) { return SocketAddress{IpAddress::parse(ip).value(), port}; }

// The link's query pairs as written (still encoded).
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& link) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto query = link.find('?');
    std::string_view rest = query == std::string::npos ? std::string_view{} : std::string_view(link).substr(query + 1);
    while (!rest.empty()) {
        const auto end = rest.find('&');
        const auto pair = rest.substr(0, end);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) {
            out.emplace_back(std::string(pair), std::string());
        } else {
            out.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
        }
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return out;
}

std::vector<std::string> addr_values(const std::string& link) {
    std::vector<std::string> out;
    for (const auto& [key, value] : query_pairs(link)) {
        if (key == "addr") out.push_back(value);
    }
    return out;
}

bool all_of_chars(const std::string& text, std::string_view allowed) {
    return text.find_first_not_of(allowed) == std::string::npos;
}

// The number in `name="…"` of the SVG's first tag that has it.
int svg_number(const std::string& svg, const std::string& name) {
    const auto at = svg.find(" " + name + "=\"");
    return at == std::string::npos ? -1 : std::atoi(svg.c_str() + at + name.size() + 3);
}

bool tool_exists(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(PairingLink, KeepsOnlyPrivateAddressesWithHighPorts) {
    const struct {
        SocketAddress address;
        bool kept;
    } cases[] = {
        {addr("192.168.1.5", 80), false},     {addr("8.8.8.8", 5000), false},      {addr("100.64.0.1", 5000), true},
        {addr("100.127.255.1", 5000), true},  {addr("100.128.0.1", 5000), false},  {addr("172.15.0.1", 5000), false},
        {addr("172.32.0.1", 5000), false},    {addr("172.16.0.1", 5000), true},    {addr("172.31.0.1", 5000), true},
        {addr("fd12::1", 40000), true},       {addr("fc00::1", 40000), true},      {addr("fe80::1", 40000), false},
        {addr("10.0.0.5", 1024), true},       {addr("10.0.0.5", 1023), false},     {addr("127.0.0.1", 5000), false},
        {addr("169.254.1.1", 5000), false},   {addr("0.0.0.0", 5000), false},      {addr("::", 5000), false},
        {addr("::1", 5000), false},           {addr("2001:db8::1", 5000), false},
    };
    for (const auto& c : cases) EXPECT_EQ(linkable(c.address), c.kept) << c.address.to_string();
}

TEST(PairingLink, WritesTheQueryInOrderWithAtMostFourAddresses) {
    auto invite = PairingInvite::create(RemoteApp::Rure, "Dieser Rechner", 1'700'000'000);
    EXPECT_EQ(invite.expires_at, 1'700'000'600);
    const std::vector<SocketAddress> six{addr("10.0.0.1", 4000), addr("8.8.8.8", 4000),   addr("fd00::5", 40123),
                                         addr("10.0.0.2", 4000), addr("10.0.0.3", 4000),  addr("10.0.0.4", 4000),
                                         addr("10.0.0.5", 4000)};
    const auto link = invite.link(six);
    EXPECT_EQ(link.rfind("rerud-remote://pair?v=2&app=rure&name=Dieser+Rechner&id=", 0), 0u) << link;
    const auto pairs = query_pairs(link);
    ASSERT_EQ(pairs.size(), 10u) << link;
    const std::vector<std::string> keys{"v", "app", "name", "id", "key", "exp", "addr", "addr", "addr", "addr"};
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(pairs[i].first, keys[i]);
    EXPECT_EQ(pairs[3].second.size(), 32u);
    EXPECT_TRUE(all_of_chars(pairs[3].second, "0123456789abcdef"));
    EXPECT_EQ(pairs[4].second.size(), 43u);
    EXPECT_TRUE(all_of_chars(pairs[4].second, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
    EXPECT_EQ(pairs[5].second, "1700000600");
    EXPECT_EQ(addr_values(link),
              (std::vector<std::string>{"10.0.0.1%3A4000", "%5Bfd00%3A%3A5%5D%3A40123", "10.0.0.2%3A4000", "10.0.0.3%3A4000"}));
    EXPECT_NE(link.find("&id=" + invite.id_text() + "&"), std::string::npos);

    const std::vector<SocketAddress> none{addr("127.0.0.1", 4000), addr("fe80::1", 4000), addr("1.1.1.1", 4000)};
    EXPECT_TRUE(addr_values(invite.link(none)).empty());
    EXPECT_TRUE(addr_values(invite.link({})).empty());

    const auto other = PairingInvite::create(RemoteApp::Rure, "x", 0);
    EXPECT_NE(other.id_text(), invite.id_text());
    EXPECT_FALSE(other.key == invite.key);
    EXPECT_NE(PairingInvite::create(RemoteApp::Rure, "x", -700).link({}).find("&exp=-100"), std::string::npos);
}

TEST(PairingLink, EncodesTheDesktopNameAsAFormAndPythonDecodesIt) {
    EXPECT_EQ(form_encode("Büro & Co"), "B%C3%BCro+%26+Co");
    EXPECT_EQ(form_encode("a*b-c.d_e~"), "a*b-c.d_e%7E");
    const std::string name = "Jörgs Büro & Küche/1=2";
    auto invite = PairingInvite::create(RemoteApp::Riri, name, 100);
    const auto link = invite.link(std::vector<SocketAddress>{addr("192.168.1.20", 40123)});
    auto decoded = run_python(
        "import sys, urllib.parse\n"
        "u = urllib.parse.urlsplit(sys.argv[1])\n"
        "print(u.scheme + '|' + u.netloc + '|' + '|'.join(k + '=' + v for k, v in urllib.parse.parse_qsl(u.query)))\n",
        {link});
    if (!decoded) GTEST_SKIP() << "python3 is not installed";
    const auto key = link.substr(link.find("&key=") + 5, 43);
    EXPECT_EQ(*decoded, "rerud-remote|pair|v=2|app=riri|name=" + name + "|id=" + invite.id_text() + "|key=" + key +
                            "|exp=700|addr=192.168.1.20:40123\n");
}

TEST(PairingQr, RendersALinkThatAScannerReadsBack) {
    if (!tool_exists("rsvg-convert") || !tool_exists("zbarimg")) GTEST_SKIP() << "rsvg-convert or zbarimg is not installed";
    auto invite = PairingInvite::create(RemoteApp::Rure, "Büro-Rechner", 1'700'000'000);
    const auto link = invite.link(std::vector<SocketAddress>{addr("192.168.1.20", 40123), addr("fd00::5", 40123)});
    auto svg = qr_svg(link);
    ASSERT_TRUE(svg) << svg.error();
    EXPECT_EQ(svg->rfind("<?xml", 0), 0u);
    EXPECT_NE(svg->find("shape-rendering=\"crispEdges\""), std::string::npos);
    EXPECT_NE(svg->find("fill=\"#ffffff\""), std::string::npos);
    EXPECT_NE(svg->find("fill=\"#000000\""), std::string::npos);
    const int width = svg_number(*svg, "width");
    EXPECT_GE(width, 256);
    EXPECT_EQ(svg_number(*svg, "height"), width);
    EXPECT_NE(svg->find("viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(width) + "\""), std::string::npos);

    TempDir dir;
    const auto svg_path = dir.path() / "qr.svg";
    const auto png_path = dir.path() / "qr.png";
    std::ofstream(svg_path) << *svg;
    ASSERT_EQ(std::system(("rsvg-convert -o '" + png_path.string() + "' '" + svg_path.string() + "'").c_str()), 0);
    testing_support::Process scan({"zbarimg", "--quiet", "--raw", png_path.string()});
    auto text = scan.read_all();
    ASSERT_EQ(scan.wait(), 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_EQ(text, link);
}

TEST(PairingQr, ModuleEdgeMakesTheImageAtLeast256Pixels) {
    // Version 1 (21 modules + 8 of quiet zone): edge ceil(256 / 29) = 9, 261 pixels.
    auto small = qr_svg("a");
    ASSERT_TRUE(small);
    EXPECT_NE(small->find("width=\"261\" height=\"261\""), std::string::npos);
    EXPECT_NE(small->find("M36 36h9v9h-9z"), std::string::npos);  // the finder pattern's corner

    // Level M holds 14 bytes in version 1 and needs version 2 (25 modules, edge 8) for 15;
    // level L would still fit 15 bytes into version 1, level Q not even 14.
    const struct {
        std::size_t bytes;
        const char* size;
    } versions[] = {{14, "width=\"261\" height=\"261\""}, {15, "width=\"264\" height=\"264\""}};
    for (const auto& v : versions) {
        auto svg = qr_svg(std::string(v.bytes, 'x'));
        ASSERT_TRUE(svg);
        EXPECT_NE(svg->find(v.size), std::string::npos) << v.bytes << " bytes";
    }

    auto too_long = qr_svg(std::string(8000, 'x'));
    ASSERT_FALSE(too_long);
    EXPECT_FALSE(too_long.error().empty());
}

}  // namespace
}  // namespace rerud::remote::pairing
