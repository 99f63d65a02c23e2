#include "rerud/base/log.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace rerud::base::log {
namespace {

class MemorySink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string line(spdlog::level::to_string_view(msg.level).data(),
                         spdlog::level::to_string_view(msg.level).size());
        line += ' ';
        line.append(msg.logger_name.data(), msg.logger_name.size());
        line += ": ";
        line.append(msg.payload.data(), msg.payload.size());
        lines_.push_back(std::move(line));
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

// The one sink every logger holds. Loggers keep their sink list for life, since spdlog reads it
// without a lock while another thread logs; installing sinks or a capture swaps the list here
// instead, and a line being written keeps the list it started with. The list is handed over
// under a mutex held only to copy the pointer: libstdc++ 12's atomic shared_ptr releases its lock
// bit after a load with relaxed order, so a load's read of the pointer and the next store's write
// of it had nothing ordering them.
class Dispatch final : public spdlog::sinks::sink {
public:
    void replace(std::vector<spdlog::sink_ptr> sinks) {
        auto next = std::make_shared<const std::vector<spdlog::sink_ptr>>(std::move(sinks));
        std::lock_guard lock(current_mutex_);
        current_.swap(next);
    }
    void log(const spdlog::details::log_msg& msg) override {
        const auto held = current();
        for (const auto& sink : *held) {
            if (sink->should_log(msg.level)) sink->log(msg);
        }
    }
    void flush() override {
        const auto held = current();
        for (const auto& sink : *held) sink->flush();
    }
    void set_pattern(const std::string& pattern) override {
        const auto held = current();
        for (const auto& sink : *held) sink->set_pattern(pattern);
    }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        const auto held = current();
        for (const auto& sink : *held) sink->set_formatter(formatter->clone());
    }

private:
    std::shared_ptr<const std::vector<spdlog::sink_ptr>> current() {
        std::lock_guard lock(current_mutex_);
        return current_;
    }

    std::mutex current_mutex_;
    std::shared_ptr<const std::vector<spdlog::sink_ptr>> current_ =
        std::make_shared<const std::vector<spdlog::sink_ptr>>();
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
    std::shared_ptr<Dispatch> dispatch = std::make_shared<Dispatch>();
    std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stderr_color_sink_mt>()};
    std::vector<std::shared_ptr<MemorySink>> captures;
    spdlog::level::level_enum level = spdlog::level::info;

    Registry() { refresh(); }

    void refresh() {
        std::vector<spdlog::sink_ptr> all = sinks;
        for (const auto& c : captures) all.push_back(c);
        dispatch->replace(std::move(all));
        for (auto& [name, logger] : loggers) logger->set_level(level);
    }
};

// Never destroyed: a thread the quit leaves to the process exit (a runner past its stop limit)
// may still ask for a logger or write a line while the exit destroys static objects.
Registry& registry() {
    static Registry* const r = new Registry;
    return *r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(target);
    if (it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(target, r.dispatch);
    logger->set_level(r.level);
    r.loggers.emplace(target, logger);
    return logger;
}

void set_sinks(std::vector<spdlog::sink_ptr> sinks) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.sinks = std::move(sinks);
    r.refresh();
}

void set_level(const std::string& filter) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto level = spdlog::level::from_str(filter);
    if (level == spdlog::level::off && filter != "off") return;
    r.level = level;
    r.refresh();
}

struct Capture::Impl {
    std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
};

Capture::Capture() : impl_(std::make_unique<Impl>()) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.captures.push_back(impl_->sink);
    if (r.level > spdlog::level::debug) r.level = spdlog::level::debug;
    r.refresh();
}

Capture::~Capture() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.captures, impl_->sink);
    r.refresh();
}

std::vector<std::string> Capture::lines() const { return impl_->sink->lines(); }
void Capture::clear() { impl_->sink->clear(); }

}  // namespace rerud::base::log
