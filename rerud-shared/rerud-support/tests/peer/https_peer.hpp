// Test peer of outbound HTTPS requests, for the tests of any library that sends through the
// safe client (link the CMake target rerud-support-test-peer): a test CA and a server
// certificate made with openssl, and https_receiver.py serving on 127.0.0.1 under a test
// host name that the network test switch resolves there.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <rerud/support/net/test_switch.hpp>

#include "peer_shell.hpp"

namespace rerud::support::testing {

// One request as the receiver logged it.
struct Received {
    std::string method;
    std::string path;
    nlohmann::json headers;  // names in lower case
    std::string body;
    std::optional<bool> signature_valid;

    std::optional<std::string> header(const std::string& lower_name) const {
        if (!headers.contains(lower_name)) return std::nullopt;
        return headers[lower_name].get<std::string>();
    }
};

class HttpsReceiver {
public:
    static constexpr const char* kHost = "receiver.rure.test";
    // A second name in the certificate, for tests that point it at the receiver themselves.
    static constexpr const char* kOtherHost = "other.rure.test";

    // The certificate the receiver presents. The test switch trusts the test CA only.
    enum class Certificate {
        trusted,     // signed by the test CA for the receiver's names
        expired,     // signed by the test CA for those names, but past its end
        self_signed, // for those names, signed by nobody the client trusts
        other_name,  // signed by the test CA for another name only
    };

    // Makes the certificates, starts the receiver and turns the test switch on.
    explicit HttpsReceiver(std::optional<std::string> secret = std::nullopt,
                           Certificate certificate = Certificate::trusted) {
        if (!have_program("openssl")) {
            why_ = "openssl is not installed";
            return;
        }
        // Debian's own interpreter: the peer needs nothing beyond its standard library.
        const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        if (!have_program(python)) {
            why_ = "python3 is not installed";
            return;
        }
        if (!net::test_switch::compiled_in()) {
            why_ = "this build has no network test switch";
            return;
        }
        char tmpl[] = "/tmp/rure-https-peer-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            why_ = "no temporary folder";
            return;
        }
        dir_ = tmpl;
        const std::string d = "'" + dir_.string() + "/";
        std::filesystem::create_directories(dir_ / "routes");
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string name = certificate == Certificate::other_name ? "elsewhere.rure.test" : kHost;
        {
            std::ofstream ext(dir_ / "ext.cnf");
            if (certificate == Certificate::other_name) {
                ext << "subjectAltName=DNS:" << name << "\n";
            } else {
                ext << "subjectAltName=DNS:" << kHost << ",DNS:" << kOtherHost << ",IP:127.0.0.1\n";
            }
        }
        const std::string issuer = certificate == Certificate::self_signed
                                       ? " -signkey " + d + "server.key'"
                                       : " -CA " + d + "ca.pem' -CAkey " + d + "ca.key' -CAcreateserial";
        const std::string days = certificate == Certificate::expired ? " -days -1" : " -days 2";
        const std::string made =
            "openssl req -x509" + ec + " -keyout " + d + "ca.key' -out " + d +
            "ca.pem' -days 2 -subj '/CN=Rure Test CA' >/dev/null 2>&1 && openssl req" + ec + " -keyout " + d +
            "server.key' -out " + d + "server.csr' -subj '/CN=" + name + "' >/dev/null 2>&1 && openssl x509 -req -in " +
            d + "server.csr'" + issuer + days + " -extfile " + d + "ext.cnf' -out " + d + "server.pem' >/dev/null 2>&1";
        if (shell(made) != 0) {
            why_ = "openssl could not make the test certificates";
            return;
        }
        const std::string script = std::string(RERUD_SUPPORT_TEST_PEER_DIR) + "/https_receiver.py";
        std::string command = python + " '" + script + "' --cert " + d + "server.pem' --key " + d +
                              "server.key' --port-file " + d + "port' --log " + d + "requests.jsonl' --routes " + d +
                              "routes'";
        if (secret) command += " --secret '" + *secret + "'";
        std::string pid;
        shell(command + " >" + d + "server.out' 2>&1 & echo $!", &pid);
        pid_ = std::atoi(pid.c_str());
        for (int i = 0; i < 600 && !std::filesystem::exists(dir_ / "port"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::ifstream port_file(dir_ / "port");
        if (!(port_file >> port_)) {
            why_ = "the receiver did not start";
            return;
        }
        net::test_switch::enable((dir_ / "ca.pem").string(), kHost);
    }

    ~HttpsReceiver() {
        net::test_switch::disable();
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    HttpsReceiver(const HttpsReceiver&) = delete;
    HttpsReceiver& operator=(const HttpsReceiver&) = delete;

    bool ok() const { return port_ > 0 && why_.empty(); }
    const std::string& why() const { return why_; }
    int port() const { return port_; }
    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }

    // "https://receiver.rure.test:<port><path>".
    std::string url(const std::string& path, const std::string& host = kHost) const {
        return "https://" + host + ":" + std::to_string(port_) + path;
    }

    // Describes the answer of "/scripted/<name>" (see https_receiver.py); its URL path.
    std::string script(const std::string& name, const nlohmann::json& route) const {
        const auto file = dir_ / "routes" / (name + ".json");
        {
            std::ofstream out(dir_ / "routes" / (name + ".tmp"));
            out << route.dump();
        }
        std::filesystem::rename(dir_ / "routes" / (name + ".tmp"), file);
        return "/scripted/" + name;
    }

    // The requests received after the first `seen` ones, in order (requests().size() marks).
    std::vector<Received> requests_since(std::size_t seen) const {
        auto all = requests();
        if (seen >= all.size()) return {};
        return {all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()};
    }

    // Every request received so far, in order.
    std::vector<Received> requests() const {
        std::vector<Received> out;
        std::ifstream log(dir_ / "requests.jsonl");
        std::string line;
        while (std::getline(log, line)) {
            const auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;
            Received r;
            r.method = j.value("method", "");
            r.path = j.value("path", "");
            r.headers = j.value("headers", nlohmann::json::object());
            r.body = decode_base64(j.value("body", ""));
            if (j.contains("signatureValid") && j["signatureValid"].is_boolean()) {
                r.signature_valid = j["signatureValid"].get<bool>();
            }
            out.push_back(std::move(r));
        }
        return out;
    }

private:
    static std::string decode_base64(const std::string& in) {
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        unsigned bits = 0;
        int count = 0;
        for (const char c : in) {
            const auto pos = alphabet.find(c);
            if (pos == std::string::npos) continue;
            bits = bits << 6 | static_cast<unsigned>(pos);
            count += 6;
            if (count >= 8) {
                count -= 8;
                out += static_cast<char>((bits >> count) & 0xFF);
            }
        }
        return out;
    }

    std::filesystem::path dir_;
    std::string why_;
    int pid_ = 0;
    int port_ = 0;
};

// A suite whose tests share one receiver. A fixture that has a SetUp of its own calls this
// one first and returns when the test was skipped.
class HttpsReceiverSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { receiver_ = new HttpsReceiver(); }
    static void TearDownTestSuite() {
        delete receiver_;
        receiver_ = nullptr;
    }
    void SetUp() override {
        if (!receiver_->ok()) GTEST_SKIP() << "no local HTTPS receiver: " << receiver_->why();
        before_ = receiver_->requests().size();
    }
    // The requests that reached the receiver during this test.
    std::vector<Received> received() const { return receiver_->requests_since(before_); }

    static inline HttpsReceiver* receiver_ = nullptr;
    std::size_t before_ = 0;
};

}  // namespace rerud::support::testing
