#include "rerud/graph/read_stop.hpp"

#include <utility>

namespace rerud::graph::read_stop {
namespace {

thread_local const Scope* current_scope = nullptr;

}  // namespace

Scope::Scope(std::stop_token stop) noexcept : stop_(std::move(stop)), outer_(current_scope) { current_scope = this; }

Scope::~Scope() { current_scope = outer_; }

std::stop_token current() noexcept { return current_scope != nullptr ? current_scope->stop_ : std::stop_token(); }

}  // namespace rerud::graph::read_stop
