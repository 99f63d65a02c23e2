// Running Debian's Python from the tests: a script with arguments, its standard output caught.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rerud::remote::testing_support {

// Debian's interpreter (its python3-cryptography), else whatever "python3" is.
inline std::string python_binary() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// A child process whose standard output is a pipe; waited for when it goes.
class Process {
public:
    // `input` goes to the child's standard input, which is then closed.
    explicit Process(const std::vector<std::string>& argv, const std::string& input = {}) {
        ::signal(SIGPIPE, SIG_IGN);  // a child that ends early must not end the test
        int out[2];
        int in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        stdout_ = out[0];
        for (std::size_t done = 0; done < input.size();) {
            ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(in[1]);
    }
    ~Process() {
        if (stdout_ >= 0) ::close(stdout_);
        wait();
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    // Everything the child writes until it closes its output.
    std::string read_all() {
        std::string text;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(stdout_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }
    // The exit status (-1 when it did not exit normally).
    int wait() {
        if (pid_ <= 0) return status_;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    int status_ = -1;
};

// The output of `python3 -c script args...`, or nothing when it did not run or failed.
inline std::optional<std::string> run_python(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{python_binary(), "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv);
    if (!p.started()) return std::nullopt;
    std::string out = p.read_all();
    if (p.wait() != 0) return std::nullopt;
    return out;
}

}  // namespace rerud::remote::testing_support
