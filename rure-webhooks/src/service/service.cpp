// The service object: its parts, the in-flight set, the runtime and retry task slots.
#include <rure/webhooks/service.hpp>

namespace rure::webhooks {

std::shared_ptr<WebhookService> WebhookService::create(std::shared_ptr<WebhookStore> store,
                                                       std::shared_ptr<WebhookSecretStore> secrets,
                                                       std::shared_ptr<PayloadContext> context, Options options) {
    std::shared_ptr<WebhookService> service(new WebhookService());
    service->store_ = std::move(store);
    service->secrets_ = std::move(secrets);
    service->context_ = std::move(context);
    service->clock_ = std::move(options.clock);
    service->client_ = options.client ? std::move(*options.client) : rerud::support::net::safe_client_builder().build();
    return service;
}

bool WebhookService::insert_in_flight(std::string_view id) {
    std::lock_guard lock(in_flight_mutex_);
    return in_flight_.emplace(id).second;
}

bool WebhookService::in_flight(std::string_view id) const {
    std::lock_guard lock(in_flight_mutex_);
    return in_flight_.find(id) != in_flight_.end();
}

void WebhookService::remove_in_flight(std::string_view id) {
    std::lock_guard lock(in_flight_mutex_);
    if (const auto it = in_flight_.find(id); it != in_flight_.end()) in_flight_.erase(it);
}

std::shared_ptr<Runtime> WebhookService::stored_runtime() const {
    std::lock_guard lock(runtime_mutex_);
    return runtime_;
}

void WebhookService::store_runtime(std::shared_ptr<Runtime> runtime) {
    std::shared_ptr<Runtime> previous;
    {
        std::lock_guard lock(runtime_mutex_);
        previous = std::exchange(runtime_, std::move(runtime));
    }
    // `previous` is released here, outside the slot's mutex.
}

std::shared_ptr<Task> WebhookService::take_retry_task() {
    std::lock_guard lock(retry_mutex_);
    return std::exchange(retry_task_, nullptr);
}

InFlightGuard& InFlightGuard::operator=(InFlightGuard&& other) noexcept {
    if (this != &other) {
        release();
        service_ = std::move(other.service_);
        id_ = std::move(other.id_);
    }
    return *this;
}

void InFlightGuard::release() noexcept {
    if (service_) service_->remove_in_flight(id_);
    service_.reset();
}

std::string_view to_text(WebhookTestResult::Kind kind) noexcept {
    switch (kind) {
        case WebhookTestResult::Kind::success: return "success";
        case WebhookTestResult::Kind::http_error: return "httpError";
        case WebhookTestResult::Kind::invalid_url: return "invalidUrl";
        case WebhookTestResult::Kind::error: return "error";
    }
    return "error";
}

namespace service {

void set_runtime(WebhookService& service, std::shared_ptr<Runtime> runtime) {
    service.store_runtime(std::move(runtime));
}

std::shared_ptr<Runtime> runtime_handle(const WebhookService& service) {
    if (auto current = Runtime::current()) return current;
    return service.stored_runtime();
}

bool mark_in_flight(WebhookService& service, std::string_view id) { return service.insert_in_flight(id); }

}  // namespace service
}  // namespace rure::webhooks
