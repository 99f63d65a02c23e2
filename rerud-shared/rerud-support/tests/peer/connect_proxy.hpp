// A local HTTP proxy in front of the HTTPS receiver (https_peer.hpp), for the tests of requests
// through a proxy: connect_proxy.py answers CONNECT by tunnelling to 127.0.0.1 at the port the
// CONNECT names, whatever its host, and logs every request it gets.
#pragma once

#include <csignal>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "peer_shell.hpp"

namespace rerud::support::testing {

// One request as the proxy logged it.
struct ProxyRequest {
    std::string method;                             // "CONNECT" for a tunnel
    std::string target;                             // "host:port" for a tunnel
    std::optional<std::string> proxy_authorization;
};

class ConnectProxy {
public:
    ConnectProxy() {
        const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        if (!have_program(python)) {
            why_ = "python3 is not installed";
            return;
        }
        char tmpl[] = "/tmp/rure-proxy-peer-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            why_ = "no temporary folder";
            return;
        }
        dir_ = tmpl;
        const std::string script = std::string(RERUD_SUPPORT_TEST_PEER_DIR) + "/connect_proxy.py";
        const std::string command = python + " " + shell_quoted(script) + " --port-file " +
                                    shell_quoted((dir_ / "port").string()) + " --log " +
                                    shell_quoted((dir_ / "requests.jsonl").string());
        std::string pid;
        shell(command + " >" + shell_quoted((dir_ / "proxy.out").string()) + " 2>&1 & echo $!", &pid);
        pid_ = std::atoi(pid.c_str());
        for (int i = 0; i < 600 && !std::filesystem::exists(dir_ / "port"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::ifstream port_file(dir_ / "port");
        if (!(port_file >> port_)) why_ = "the proxy did not start";
    }

    ~ConnectProxy() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    bool ok() const { return port_ > 0 && why_.empty(); }
    const std::string& why() const { return why_; }
    // "http://127.0.0.1:<port>", with a user part when given ("user:password").
    std::string url(const std::string& user_part = {}) const {
        return "http://" + (user_part.empty() ? "" : user_part + "@") + "127.0.0.1:" + std::to_string(port_);
    }

    // Every request the proxy got so far, in order.
    std::vector<ProxyRequest> requests() const {
        std::vector<ProxyRequest> out;
        std::ifstream log(dir_ / "requests.jsonl");
        std::string line;
        while (std::getline(log, line)) {
            const auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;
            ProxyRequest r;
            r.method = j.value("method", "");
            r.target = j.value("target", "");
            if (j.contains("proxyAuthorization") && j["proxyAuthorization"].is_string()) {
                r.proxy_authorization = j["proxyAuthorization"].get<std::string>();
            }
            out.push_back(std::move(r));
        }
        return out;
    }

private:
    std::filesystem::path dir_;
    std::string why_;
    int pid_ = 0;
    int port_ = 0;
};

}  // namespace rerud::support::testing
