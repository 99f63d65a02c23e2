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

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
    std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stderr_color_sink_mt>()};
    std::vector<std::shared_ptr<MemorySink>> captures;
    spdlog::level::level_enum level = spdlog::level::info;

    std::vector<spdlog::sink_ptr> all_sinks() const {
        std::vector<spdlog::sink_ptr> out = sinks;
        for (const auto& c : captures) out.push_back(c);
        return out;
    }
    void refresh() {
        const auto s = all_sinks();
        for (auto& [name, logger] : loggers) {
            logger->sinks() = s;
            logger->set_level(level);
        }
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(target);
    if (it != r.loggers.end()) return it->second;
    const auto s = r.all_sinks();
    auto logger = std::make_shared<spdlog::logger>(target, s.begin(), s.end());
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
