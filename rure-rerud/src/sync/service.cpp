// The service's lifecycle and its event drains: start or wait for the core store, activation,
// the change-bus subscriptions, the subscription and on-demand drains, health, shutdown.
#include <rure/rerud/sync/service.hpp>

#include <sys/stat.h>

#include <exception>

#include <rerud/base/log.hpp>
#include <rerud/graph/container.hpp>
#include <rure/rerud/sync/reconcile.hpp>

namespace rure::rerud::sync {

namespace graph = ::rerud::graph;

namespace {

auto service_log() { return ::rerud::base::log::get("rure_rerud::sync"); }
auto consumer_logger() { return ::rerud::base::log::get("rerud_graph::event_consumer"); }

constexpr const char* kAppId = "rure";

// Device and inode of the file; none (zeros) when it cannot be looked at.
std::pair<std::uint64_t, std::uint64_t> file_identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The kept writer while its file is still the one it opened; else a new one, kept when `keep`
// says so. `replaced` tells that the file a kept writer had open (one whose identity was known)
// is gone or is another.
template <class Store, class Open>
graph::Result<std::shared_ptr<Store>> kept_writer(std::shared_ptr<Store>& kept,
                                                  std::pair<std::uint64_t, std::uint64_t>& identity, bool& replaced,
                                                  bool keep, Open open) {
    if (kept) {
        const auto now = file_identity(kept->database_path());
        if (now != std::pair<std::uint64_t, std::uint64_t>{} && now == identity) return kept;
        kept.reset();
        replaced = identity != std::pair<std::uint64_t, std::uint64_t>{};
    }
    auto opened = RERUD_TRY(open());
    auto writer = std::make_shared<Store>(std::move(opened));
    if (!keep) return writer;
    kept = std::move(writer);
    identity = file_identity(kept->database_path());
    return kept;
}

}  // namespace

struct SuiteSync::DrainOutcome {
    bool ok = true;
    std::string error;
    // The failure was an event handler's, already logged and recorded by the subscription drain.
    bool handler_failed = false;
    // The drain failed at its first read, before anything was handled: the read itself, or
    // moving the cursor past a gap found there.
    enum class AtFirstRead { No, ReadFailed, CursorNotStored };
    AtFirstRead at_first_read = AtFirstRead::No;
};

std::shared_ptr<SuiteSync> SuiteSync::create(fs::path container, std::shared_ptr<const SyncHost> host,
                                             std::shared_ptr<const SyncFiguresHost> figures, SyncOptions options) {
    return std::shared_ptr<SuiteSync>(new SuiteSync(std::move(container), std::move(host), std::move(figures), options));
}

SuiteSync::SuiteSync(fs::path container, std::shared_ptr<const SyncHost> host,
                     std::shared_ptr<const SyncFiguresHost> figures, SyncOptions options)
    : container_(std::move(container)),
      change_bus_(container_),
      host_(std::move(host)),
      figures_(std::move(figures)),
      cursor_(kAppId, container_ / std::string(graph::container_files::kCursors)),
      options_(options) {}

SuiteSync::~SuiteSync() {
    std::optional<graph::ChangeBusSubscription> old;
    {
        std::lock_guard<std::mutex> guard(subscription_mutex_);
        old.swap(subscription_);
    }
}

// ---- lifecycle ----------------------------------------------------------------------------------

void SuiteSync::start() {
    stopping_.store(false);
    // The reconciliation can take long on a large store: the caller does not wait for it.
    if (wake_uplift_thread([](Schedule& schedule) { schedule.start_requested = true; })) return;
    {
        std::lock_guard<std::mutex> guard(schedule_->mutex);
        schedule_->start_requested = false;
    }
    start_now();
}

void SuiteSync::start_now() {
    {
        // Under the writers' lock: a shutdown that comes now releases them after this.
        std::lock_guard<std::mutex> guard(writers_.mutex);
        if (stopping_.load()) return;
        writers_.keep = true;
    }
    auto core = graph::CoreStore::open(container_);
    if (core) {
        activate(std::make_shared<graph::CoreStore>(std::move(core).value()));
        return;
    }
    service_log()->warn("rerud sync: CoreStore unavailable at start, retrying on the next change: {}",
                   core.error().to_string());
    mark_unavailable();
    reconcile_catalog();
    if (stopping_.load()) return;
    awaiting_core_.store(true);
    const auto& t = graph::change_bus_timings::kSuiteSync;
    std::weak_ptr<SuiteSync> weak = weak_from_this();
    store_subscription(change_bus_.subscribe(t.poll, t.quiet, t.periodic, [weak]() {
        if (auto self = weak.lock()) self->retry_start();
    }));
}

void SuiteSync::retry_start() {
    if (stopping_.load()) return;
    // The activation replaces the subscription whose thread calls this: done there, it would go
    // on unwatched after that thread is let go, and a quit could close the app store under it.
    if (wake_uplift_thread([](Schedule& schedule) { schedule.retry_requested = true; })) return;
    {
        std::lock_guard<std::mutex> guard(schedule_->mutex);
        schedule_->retry_requested = false;
    }
    retry_now();
}

void SuiteSync::retry_now() {
    // Changes posted while an activation ran ask again: the first retry that opened the store
    // answered them all.
    if (stopping_.load() || !awaiting_core_.load()) return;
    auto core = graph::CoreStore::open(container_);
    if (!core) {
        service_log()->warn("rerud sync: CoreStore still unavailable, start retried later: {}", core.error().to_string());
        return;
    }
    awaiting_core_.store(false);
    set_healthy();
    activate(std::make_shared<graph::CoreStore>(std::move(core).value()));
}

void SuiteSync::activate(std::shared_ptr<graph::CoreStore> core) {
    register_actions(*core);
    reconcile_catalog();
    if (stopping_.load()) return;
    subscribe_events(core);
    // A quit during the first drain: the next start replays the graph.
    if (stopping_.load()) return;
    reconcile::reconcile_from_graph(*this);
}

void SuiteSync::subscribe_events(const std::shared_ptr<graph::CoreStore>& core) {
    if (stopping_.load()) return;
    const auto& t = graph::change_bus_timings::kSuiteSync;
    std::weak_ptr<SuiteSync> weak = weak_from_this();
    auto subscription = change_bus_.subscribe(t.poll, t.quiet, t.periodic, [weak]() {
        auto self = weak.lock();
        if (!self || self->stopping()) return;
        // The core store as it is now: one made anew since the activation holds the events the
        // suite logs from then on, while a connection kept from then reads the file unlinked.
        auto current = self->core_writer();
        if (!current) {
            consumer_logger()->warn("event drain failed: {} consumer={}", current.error().to_string(), kAppId);
            return;
        }
        self->drain_pending(**current);
    });
    drain_pending(*core);
    store_subscription(std::move(subscription));
}

void SuiteSync::store_subscription(graph::ChangeBusSubscription subscription) {
    std::optional<graph::ChangeBusSubscription> dropped;
    {
        std::lock_guard<std::mutex> guard(subscription_mutex_);
        if (stopping_.load()) {
            dropped.emplace(std::move(subscription));
        } else {
            dropped.swap(subscription_);
            subscription_.emplace(std::move(subscription));
        }
    }
    // Stops the thread and waits for it, or lets it end by itself when this is that thread.
    dropped.reset();
}

void SuiteSync::shutdown() {
    stopping_.store(true);
    {
        std::lock_guard<std::mutex> guard(schedule_->mutex);
        schedule_->deadline.reset();
        schedule_->start_requested = false;
        schedule_->retry_requested = false;
    }
    schedule_->changed.notify_all();
    std::optional<graph::ChangeBusSubscription> old;
    {
        std::lock_guard<std::mutex> guard(subscription_mutex_);
        old.swap(subscription_);
    }
    old.reset();
    // No drain of the subscription runs now, so none opens a writer again after they close. A
    // still running uplift thread closes them once its work has ended: closed here, beside the
    // readers of that work and the start's core store, they would not be the last connections
    // to the graph files.
    bool thread_running = false;
    {
        std::lock_guard<std::mutex> guard(schedule_->mutex);
        thread_running = schedule_->thread_running;
        schedule_->writers_release = thread_running;
    }
    if (thread_running) {
        schedule_->changed.notify_all();
    } else {
        release_writers();
    }
}

void SuiteSync::release_writers() {
    {
        // The record of the last repair that found nothing to write keeps a connection to the
        // projection of its own.
        std::lock_guard<std::mutex> sync(sync_lock_);
        unchanged_repair_.reset();
    }
    std::lock_guard<std::mutex> guard(writers_.mutex);
    writers_.keep = false;
    writers_.core.reset();
    writers_.projection.reset();
}

// ---- graph writers ------------------------------------------------------------------------------

graph::Result<std::shared_ptr<graph::CoreStore>> SuiteSync::core_writer() {
    bool replaced = false;
    auto writer = [&] {
        std::lock_guard<std::mutex> guard(writers_.mutex);
        return kept_writer(writers_.core, writers_.core_file, replaced, writers_.keep,
                           [&] { return graph::CoreStore::open(container_); });
    }();
    if (replaced) {
        core_replaced_.store(true);
        repair_replaced_file("core.sqlite");
        // The registry the activation wrote went with the old file.
        if (writer) register_actions(**writer);
    }
    return writer;
}

graph::Result<std::shared_ptr<graph::ProjectionStore>> SuiteSync::projection_writer() {
    bool replaced = false;
    auto writer = [&] {
        std::lock_guard<std::mutex> guard(writers_.mutex);
        return kept_writer(writers_.projection, writers_.projection_file, replaced, writers_.keep,
                           [&] { return graph::ProjectionStore::open(container_, graph::SuiteApp::rure); });
    }();
    if (replaced) repair_replaced_file("rure.projection.sqlite");
    return writer;
}

// A graph file put back from a copy, or made anew, holds what that copy held: neither what was
// written since nor the removals since. The next pass mends it all.
void SuiteSync::repair_replaced_file(std::string_view name) {
    service_log()->info("rerud sync: {} was replaced; the next pass repairs the whole graph", name);
    mark_repair_needed();
    spawn_uplift();
}

// ---- health -------------------------------------------------------------------------------------

std::optional<UtcDateTime> SuiteSync::unavailable_since() const {
    std::lock_guard<std::mutex> guard(unavailable_mutex_);
    return unavailable_since_;
}

void SuiteSync::mark_unavailable() {
    std::lock_guard<std::mutex> guard(unavailable_mutex_);
    if (!unavailable_since_) unavailable_since_ = UtcDateTime::now();
}

void SuiteSync::set_healthy() {
    std::lock_guard<std::mutex> guard(unavailable_mutex_);
    unavailable_since_.reset();
}

// ---- drains -------------------------------------------------------------------------------------

bool SuiteSync::retry() {
    drain_events();
    return !unavailable_since().has_value();
}

void SuiteSync::drain_events() {
    auto core = graph::CoreStore::open(container_);
    if (!core) {
        service_log()->warn("rerud sync: CoreStore unavailable, drain skipped: {}", core.error().to_string());
        mark_unavailable();
        return;
    }
    DrainOutcome outcome;
    {
        std::lock_guard<std::mutex> drain(cursor_.drain_lock());
        outcome = drain_loop(*core, DrainKind::OnDemand);
    }
    if (outcome.ok) {
        set_healthy();
        return;
    }
    switch (outcome.at_first_read) {
    case DrainOutcome::AtFirstRead::ReadFailed:
        service_log()->warn("rerud sync: reading events failed: {}", outcome.error);
        mark_unavailable();
        return;
    case DrainOutcome::AtFirstRead::CursorNotStored:
        // Nothing was handled and nothing is lost: the next drain finds the gap again.
        service_log()->warn("rerud sync: storing cursor failed: {}", outcome.error);
        return;
    case DrainOutcome::AtFirstRead::No: break;
    }
    service_log()->warn("rerud sync: drain stopped, failed event retried next drain: {}", outcome.error);
    mark_unavailable();
}

void SuiteSync::drain_pending(graph::CoreStore& core) {
    drain_requested_.store(true);
    std::lock_guard<std::mutex> drain(cursor_.drain_lock());
    while (drain_requested_.exchange(false)) {
        DrainOutcome outcome = drain_loop(core, DrainKind::Subscription);
        if (!outcome.ok && !outcome.handler_failed) {
            consumer_logger()->warn("event drain failed: {} consumer={}", outcome.error, kAppId);
        }
    }
}

bool SuiteSync::should_skip(const graph::GraphEvent& event) {
    std::lock_guard<std::mutex> guard(failures_mutex_);
    if (failing_seq_ == event.seq) {
        ++failing_drains_;
    } else {
        failing_seq_ = event.seq;
        failing_drains_ = 1;
    }
    if (failing_drains_ < options_.attempts_before_skip) return false;
    failing_seq_ = 0;
    failing_drains_ = 0;
    return true;
}

void SuiteSync::forget_failure(const graph::GraphEvent& event) {
    std::lock_guard<std::mutex> guard(failures_mutex_);
    if (failing_seq_ != event.seq) return;
    failing_seq_ = 0;
    failing_drains_ = 0;
}

SuiteSync::DrainOutcome SuiteSync::drain_loop(graph::CoreStore& core, DrainKind kind) {
    const std::int64_t page = options_.page_size > 0 ? options_.page_size : 1;
    std::int64_t after = cursor_.load();
    bool gap_seen = false;
    bool first_read = true;
    using At = DrainOutcome::AtFirstRead;
    entry_deletions_.reset();
    // The cursor file refused the last handled event: this drain goes on after it and tries the
    // file again. The failure is reported when no later event gets into the file.
    std::optional<std::string> unstored;
    if (unstored_cursor_ && unstored_cursor_->file_held == after) {
        after = unstored_cursor_->handled;
        if (auto stored = cursor_.store(after); stored) {
            unstored_cursor_.reset();
        } else {
            unstored = stored.error().to_string();
        }
    } else {
        unstored_cursor_.reset();
    }
    // A log made anew numbers from 1 again, and by now it may reach past the old cursor already
    // (where it still does not, the read below finds the gap): it is read from its start.
    if (core_replaced_.exchange(false)) {
        unstored_cursor_.reset();
        unstored.reset();
        if (auto stored = cursor_.store(0); !stored) {
            core_replaced_.store(true);
            return {false, stored.error().to_string(), false, At::CursorNotStored};
        }
        after = 0;
    }
    for (;;) {
        auto events = core.events_since(after, page);
        if (!events) {
            const graph::GraphError& error = events.error();
            if (!error.is(graph::GraphError::Kind::EventGap) || gap_seen)
                return {false, error.to_string(), false, first_read ? At::ReadFailed : At::No};
            gap_seen = true;
            unstored_cursor_.reset();
            unstored.reset();
            service_log()->warn("rerud sync: event log gap — reconciling from the graph");
            reconcile::reconcile_from_graph(*this);
            if (auto stored = cursor_.store(error.min_seq()); !stored)
                return {false, stored.error().to_string(), false, first_read ? At::CursorNotStored : At::No};
            after = error.min_seq();
            first_read = false;
            continue;
        }
        first_read = false;
        // An event the app does not act on moves the cursor with the next one it acts on, or at
        // the page's end: the app's own uplift logs one event per entry, and a cursor file
        // replaced for each of them cost a first start on a large store many seconds. Read
        // again after a crash, such events change nothing.
        std::optional<std::int64_t> unrecorded;
        const auto record = [&](std::int64_t seq) -> std::optional<DrainOutcome> {
            unrecorded.reset();
            if (auto stored = cursor_.store(seq); !stored) {
                unstored_cursor_ = UnstoredCursor{cursor_.load(), seq};
                return DrainOutcome{false, stored.error().to_string(), false};
            }
            unstored_cursor_.reset();
            unstored.reset();
            return std::nullopt;
        };
        // Shared by the catalog events of the page.
        std::optional<graph::GraphReader> catalog_reader;
        for (const graph::GraphEvent& event : *events) {
            const bool acts = acts_on(event);
            if (acts && unrecorded) {
                if (auto failed = record(*unrecorded)) return std::move(*failed);
            }
            EventResult handled;
            {
                std::lock_guard<std::mutex> guard(sync_lock_);
                try {
                    handled = handle_event(event, core, catalog_reader);
                } catch (const std::exception& e) {
                    handled = ::rerud::base::unexpected(EventFailure{std::string("rure-rerud: event handler failed: ") + e.what()});
                } catch (...) {
                    handled = ::rerud::base::unexpected(EventFailure{"rure-rerud: event handler failed"});
                }
            }
            if (!handled) {
                const EventFailure& failure = handled.error();
                if (!failure.transient && should_skip(event)) {
                    service_log()->warn("rerud sync: event skipped after {} failed drains: {} seq={} kind={}",
                                   options_.attempts_before_skip, failure.message, event.seq, event.type);
                } else {
                    if (kind == DrainKind::Subscription) {
                        service_log()->warn("rerud sync: event failed, retried next drain: {} seq={} kind={}",
                                       failure.message, event.seq, event.type);
                        mark_unavailable();
                    }
                    return {false, failure.message, true};
                }
            } else {
                forget_failure(event);
                if (kind == DrainKind::Subscription) set_healthy();
            }
            after = event.seq;
            if (!acts) {
                unrecorded = event.seq;
                continue;
            }
            if (auto failed = record(event.seq)) return std::move(*failed);
        }
        if (unrecorded) {
            if (auto failed = record(*unrecorded)) return std::move(*failed);
        }
        if (static_cast<std::int64_t>(events->size()) < page) {
            if (unstored) return {false, *unstored, false};
            return {};
        }
    }
}

// ---- catalog writes and reads -------------------------------------------------------------------

HostResult<void> SuiteSync::save_catalog_writes(std::vector<CatalogWrite> writes) {
    if (writes.empty()) return {};
    if (auto applied = host_->apply_catalog_writes(writes); !applied) return applied;
    PendingUplift batch;
    for (const CatalogWrite& write : writes) {
        std::visit(
            [&](const auto& w) {
                using W = std::decay_t<decltype(w)>;
                if constexpr (std::is_same_v<W, DeleteClient> || std::is_same_v<W, PatchClient>) {
                    batch.client_ids.insert(w.id);
                } else if constexpr (std::is_same_v<W, InsertClient>) {
                    batch.client_ids.insert(w.client.id);
                } else if constexpr (std::is_same_v<W, DeleteProject> || std::is_same_v<W, PatchProject>) {
                    batch.project_ids.insert(w.id);
                } else if constexpr (std::is_same_v<W, InsertProject>) {
                    batch.project_ids.insert(w.project.id);
                } else {
                    batch.entry_ids.insert(w.id);
                }
            },
            write);
    }
    queue_changes(std::move(batch));
    return {};
}

HostResult<SuiteSync::ClientAndProject> SuiteSync::load_client_and_project(
    const std::optional<std::string>& client_id, const std::optional<std::string>& project_id) const {
    ClientAndProject out;
    if (project_id) out.project = RERUD_TRY(host_->project(*project_id));
    if (client_id) out.client = RERUD_TRY(host_->client(*client_id));
    return out;
}

}  // namespace rure::rerud::sync
