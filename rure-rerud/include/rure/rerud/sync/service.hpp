// The app's one suite sync service. It follows the graph's event log after a cursor that
// survives restarts and applies what other suite apps change, keeps the graph's picture of
// the app's clients, projects and finished time entries current through a debounced uplift
// thread, and reconciles the whole catalog at start, activation and retirement.
//
// Shared by reference count; threads and subscriptions hold it only weakly. Lock order: the
// cursor's drain lock, then `sync_lock`, then the deleted-entry set, then the pending record,
// then the small field mutexes. Graph writer locks are taken inside, one write at a time.
#pragma once

#include <rure/rerud/namespaces.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <rerud/graph/bulk_writes.hpp>
#include <rerud/graph/change_bus.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/event_consumer.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rerud/graph/records.hpp>
#include <rure/rerud/sync/host.hpp>
#include <rure/storage/change.hpp>

namespace rure::rerud::sync {

namespace fs = std::filesystem;

// Ids written since the last uplift pass, and whether the next pass must be a full repair.
struct PendingUplift {
    std::unordered_set<std::string> client_ids;
    std::unordered_set<std::string> project_ids;
    std::unordered_set<std::string> entry_ids;
    bool full_repair = false;

    bool empty() const noexcept { return client_ids.empty() && project_ids.empty() && entry_ids.empty() && !full_repair; }
};

// Ids of time entries removed since the last incremental pass. A removal holds the mutex for
// its whole run and a node write from its check to its event, so a pass never brings back the
// node of an entry deleted meanwhile.
namespace time_entries {
struct UnchangedRepair;
struct UpliftedCatalog;
}

struct DeletedEntries {
    std::mutex mutex;
    std::unordered_set<std::string> ids;
};

// Why handling a graph event failed: the failure's display text, and whether it is worth
// retrying unchanged (a busy database or a writer lock that was not free in time).
struct EventFailure {
    std::string message;
    bool transient = false;
};
using EventResult = ::rerud::base::expected<void, EventFailure>;

// Tuning of one service; the defaults are the app's.
struct SyncOptions {
    // Debounce of the uplift thread: a pass starts this long after the last queued change.
    std::chrono::milliseconds uplift_delay{500};
    // Events read per page of a drain.
    std::int64_t page_size = 500;
    // Drains in a row an event may fail (other than transiently) before it is skipped.
    int attempts_before_skip = 3;
    // A full pass computes and compares the entries' nodes on up to four threads, each given
    // at least this many entries (fewer entries stay on the pass's own thread).
    std::size_t entries_per_node_thread = 2048;
    // A pass writes its nodes, edges and events in runs of at most this many entries, each run
    // holding catalog.oslock, then core.oslock, for at most `writer_lock_hold` (a transaction
    // then ends early). Between two holds a lock stays free for at least `writer_lock_gap`,
    // longer than the 20 ms a waiting writer pauses between its tries, so the app's own writes
    // wait at most about one hold.
    std::size_t entries_per_write = 4096;
    std::chrono::milliseconds writer_lock_hold{50};
    std::chrono::milliseconds writer_lock_gap{25};
    // The hold of the first uplift into a graph without any node of the app's entries, where
    // every entry is written: each commit writes every index page its rows touched to the
    // write-ahead log, and the edges' indexes take rows all over, so that short runs write the
    // same pages again and again (110,000 entries took half again as long in runs of 50 ms as
    // in runs of 250 ms). The gap between two holds stays `writer_lock_gap`.
    std::chrono::milliseconds first_uplift_lock_hold{250};
    // Where the app store went when a start found it unreadable and began a fresh one. The
    // fresh store lacks every entry of the old one, which the user may still get back: while
    // that file is there, a repair keeps the nodes of entries the store does not hold (their
    // edges and the links other apps made to them with them). Entries deleted from the store
    // still leave the graph as they are deleted.
    std::optional<fs::path> moved_aside_store;
};

class SuiteSync : public std::enable_shared_from_this<SuiteSync> {
public:
    // The service of the container; no file is touched. The cursor is the app "rure" in the
    // container's folder "cursors".
    static std::shared_ptr<SuiteSync> create(fs::path container, std::shared_ptr<const SyncHost> host,
                                             std::shared_ptr<const SyncFiguresHost> figures, SyncOptions options = {});

    SuiteSync(const SuiteSync&) = delete;
    SuiteSync& operator=(const SuiteSync&) = delete;
    ~SuiteSync();

    // ---- lifecycle (the orchestrator's and the retry command's entry points)
    // Hands the start to the uplift thread and returns at once: there the service activates
    // with the core store (the full catalog reconciliation, then the event subscription and its
    // first drain), or waits for the store on the change bus when it cannot be opened.
    void start();
    // Drains now on the calling thread; true when the service is healthy afterwards.
    bool retry();
    // One complete drain on the calling thread with a core store opened for it.
    void drain_events();
    // Stops the subscription (waiting for a running drain) and lets the uplift thread end; a
    // start or full repair still running on it gives up at its next entry. The graph writers
    // close here, or, while the uplift thread runs, when it ends.
    void shutdown();

    // ---- health
    // Time of the first failure since the last successful drain; none when healthy.
    std::optional<UtcDateTime> unavailable_since() const;
    void mark_unavailable();

    // ---- uplift (the store listener's and the restore command's entry points)
    // The store listener's part: removes the nodes of deleted entries on the writing thread and
    // queues the other captured clients, projects and entries; a write of those tables that
    // captured no rows schedules a full repair.
    void on_store_change(const storage::StoreChange& change);
    // Merges the batch into the pending record and schedules a pass.
    void queue_changes(PendingUplift batch);
    // Removes the nodes of the deleted entries at once and schedules a full repair.
    void notify_entries_changed(const std::vector<std::string>& deleted_entry_ids);
    // Pushes the pass out to now + the uplift delay and makes sure a thread waits for it.
    void spawn_uplift();
    // Blocks until no uplift thread exists (no start and no pass left) or the timeout passed;
    // true when idle.
    bool wait_uplift_idle(std::chrono::milliseconds timeout);

    // ---- shared by the sync operations
    // Applies the writes in one host call and queues the touched ids for the uplift.
    HostResult<void> save_catalog_writes(std::vector<CatalogWrite> writes);
    struct ClientAndProject {
        std::optional<Client> client;
        std::optional<Project> project;
    };
    // The rows the two ids name (project first); an absent id reads nothing.
    HostResult<ClientAndProject> load_client_and_project(const std::optional<std::string>& client_id,
                                                         const std::optional<std::string>& project_id) const;
    // The next uplift pass must be a full repair.
    void mark_repair_needed();
    // Applies the catalog states and uplifts every client, project and finished entry.
    void reconcile_catalog();
    // Every client, project and finished entry: the full repair of a pass.
    void uplift_everything();
    void uplift_all_clients();
    void uplift_all_projects();
    // One pass of the uplift thread.
    void incremental_uplift();
    // Applies one graph event to the app store (and, for meetings, to the graph). The catalog's
    // events read the graph on `catalog_reader`, opened by the first of them that needs it: the
    // events of one page share it, where a reader opened for each cost a first start on a large
    // store, whose uplift logs an event per client and project, a second.
    EventResult handle_event(const ::rerud::graph::GraphEvent& event, ::rerud::graph::CoreStore& core,
                             std::optional<::rerud::graph::GraphReader>& catalog_reader);
    // Whether `handle_event` may change anything for the event: every other event is handled
    // without effect.
    static bool acts_on(const ::rerud::graph::GraphEvent& event);
    // Whether the time entry's node was deleted (a "timeentry.deleted" logged) after the event `seq`.
    ::rerud::graph::Result<bool> deleted_after(::rerud::graph::CoreStore& core, std::int64_t seq,
                                              const ::rerud::graph::Urn& entry);
    // Writes the app's action registry rows; failures are logged.
    void register_actions(::rerud::graph::CoreStore& core);

    const fs::path& container() const noexcept { return container_; }
    const SyncHost& host() const noexcept { return *host_; }
    const SyncFiguresHost& figures() const noexcept { return *figures_; }
    const SyncOptions& options() const noexcept { return options_; }
    const ::rerud::graph::ChangeBus& change_bus() const noexcept { return change_bus_; }
    const ::rerud::graph::EventCursor& cursor() const noexcept { return cursor_; }
    std::mutex& sync_lock() noexcept { return sync_lock_; }
    // The entry's "timeentry.created" is in the log now: the booking of its meeting owes none
    // any more. Under `sync_lock`.
    void entry_announced(const std::string& entry_id) { unannounced_meetings_.erase(entry_id); }
    DeletedEntries& deleted_entries() noexcept { return deleted_; }
    bool uplift_complete() const noexcept { return uplift_complete_.load(); }
    void set_uplift_complete(bool value) noexcept { uplift_complete_.store(value); }
    // What the last full repair that found every node as its entry gives it saw; used under
    // `sync_lock`.
    std::shared_ptr<time_entries::UnchangedRepair>& unchanged_repair() noexcept { return unchanged_repair_; }
    // The clients and projects the last full repair built every entry's node from; none while
    // a full repair runs or after one that did not leave the graph complete. Under `sync_lock`.
    std::shared_ptr<time_entries::UpliftedCatalog>& uplifted_catalog() noexcept { return uplifted_catalog_; }
    bool stopping() const noexcept { return stopping_.load(); }
    // A copy of the pending record (diagnostics and tests).
    PendingUplift pending() const;

    // The graph writers of the uplift, kept open from pass to pass (opening them anew for
    // every pass recreated and synced the databases' write-ahead logs each time); reopened
    // when the database file was replaced (which schedules a full repair), released by
    // `shutdown` or by the uplift thread that runs at the shutdown, when it ends.
    ::rerud::graph::Result<std::shared_ptr<::rerud::graph::CoreStore>> core_writer();
    ::rerud::graph::Result<std::shared_ptr<::rerud::graph::ProjectionStore>> projection_writer();
    // Between two writes of a full repair of a graph not known complete, with no writer lock
    // held: copies the graph writers' logs back once they have grown large. Under `sync_lock`.
    void copy_back_logs();

private:
    // Marks a full repair and wakes the uplift: the graph file `name` is another than the one
    // the kept writer had open.
    void repair_replaced_file(std::string_view name);
    // Closes the kept graph writers (those a running pass holds close with it) and the last
    // repair's record with its connection to the projection, and keeps no writer from then on,
    // until a start.
    void release_writers();

    struct Schedule {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::chrono::steady_clock::time_point> deadline;
        // A start waits for the thread; it runs before any pass.
        bool start_requested = false;
        // A start retried on a change of the suite (the core store was unavailable); run like the
        // start, so that the quit's wait for this thread covers it.
        bool retry_requested = false;
        // The shutdown came while the thread ran: it closes the graph writers once the work it
        // was doing has ended, before any other.
        bool writers_release = false;
        bool thread_running = false;
    };
    enum class DrainKind { Subscription, OnDemand };
    struct DrainOutcome;

    SuiteSync(fs::path container, std::shared_ptr<const SyncHost> host, std::shared_ptr<const SyncFiguresHost> figures,
              SyncOptions options);

    // The start's work on the uplift thread.
    void start_now();
    // Makes sure the uplift thread runs (after `change` altered its schedule); false when no
    // thread could be started.
    bool wake_uplift_thread(const std::function<void(Schedule&)>& change);
    void activate(std::shared_ptr<::rerud::graph::CoreStore> core);
    void retry_start();
    void retry_now();
    void subscribe_events(const std::shared_ptr<::rerud::graph::CoreStore>& core);
    void drain_pending(::rerud::graph::CoreStore& core);
    DrainOutcome drain_loop(::rerud::graph::CoreStore& core, DrainKind kind);
    void store_subscription(::rerud::graph::ChangeBusSubscription subscription);
    void set_healthy();
    static void uplift_wait_loop(std::shared_ptr<Schedule> schedule, std::weak_ptr<SuiteSync> service);
    // Counts a failed drain of the event; true when it is given up on.
    bool should_skip(const ::rerud::graph::GraphEvent& event);
    void forget_failure(const ::rerud::graph::GraphEvent& event);

    fs::path container_;
    ::rerud::graph::ChangeBus change_bus_;
    std::shared_ptr<const SyncHost> host_;
    std::shared_ptr<const SyncFiguresHost> figures_;
    ::rerud::graph::EventCursor cursor_;
    SyncOptions options_;
    std::shared_ptr<Schedule> schedule_ = std::make_shared<Schedule>();
    std::mutex sync_lock_;
    mutable std::mutex pending_mutex_;
    PendingUplift pending_;
    struct GraphWriters {
        std::mutex mutex;
        std::shared_ptr<::rerud::graph::CoreStore> core;
        std::shared_ptr<::rerud::graph::ProjectionStore> projection;
        // Device and inode of each database file when it was opened.
        std::pair<std::uint64_t, std::uint64_t> core_file{};
        std::pair<std::uint64_t, std::uint64_t> projection_file{};
        // Cleared when they are released for the quit: a writer opened after that (an entry's
        // removal the quit's later steps still bring) closes when its caller lets go of it.
        // Set again by a start.
        bool keep = true;
    };
    GraphWriters writers_;
    // The writers of a full repair of a graph not known complete, and their bulk settings (see
    // BulkWrites); set for the repair only, under `sync_lock`.
    struct BulkRepair {
        std::shared_ptr<::rerud::graph::CoreStore> core;
        std::shared_ptr<::rerud::graph::ProjectionStore> projection;
        std::optional<::rerud::graph::BulkWrites> core_writes;
        std::optional<::rerud::graph::BulkWrites> projection_writes;
    };
    std::unique_ptr<BulkRepair> bulk_repair_;
    std::mutex subscription_mutex_;
    std::optional<::rerud::graph::ChangeBusSubscription> subscription_;
    DeletedEntries deleted_;
    mutable std::mutex unavailable_mutex_;
    std::optional<UtcDateTime> unavailable_since_;
    std::atomic<bool> stopping_{false};
    // The start found no core store and waits for a change of the suite to try again.
    std::atomic<bool> awaiting_core_{false};
    std::atomic<bool> uplift_complete_{false};
    std::shared_ptr<time_entries::UnchangedRepair> unchanged_repair_;
    std::shared_ptr<time_entries::UpliftedCatalog> uplifted_catalog_;
    // The meeting entries a "meeting.completed" created whose "timeentry.created" is not in the log
    // yet, because a later step of that handling failed; its retry appends it. Under `sync_lock`.
    std::unordered_set<std::string> unannounced_meetings_;
    // Set before a drain waits for the cursor's drain lock; taken by the drain that holds it.
    std::atomic<bool> drain_requested_{false};
    // The core file the kept writer had open was replaced: the cursor counts in the old file's
    // log, and the next drain reads the new one from its start. Taken by that drain.
    std::atomic<bool> core_replaced_{false};
    // The last handled event whose number the cursor file would not take, and what the file held
    // then: while it still holds that, drains go on after the event instead of handling it again.
    // Under the cursor's drain lock.
    struct UnstoredCursor {
        std::int64_t file_held = 0;
        std::int64_t handled = 0;
    };
    std::optional<UnstoredCursor> unstored_cursor_;
    // Time entries deleted after `from` (the first meeting of this drain that found its entry
    // missing), with the seq of their latest deletion; read then, and topped up from where the
    // last read ended. Under the cursor's drain lock, dropped at the start of each drain.
    struct EntryDeletions {
        std::int64_t from = 0;
        ::rerud::graph::CoreStore::LatestEvents logged;
    };
    std::optional<EntryDeletions> entry_deletions_;
    // The event that failed (not transiently) in the last drains, and in how many drains in a row.
    std::mutex failures_mutex_;
    std::int64_t failing_seq_ = 0;
    int failing_drains_ = 0;
};

}  // namespace rure::rerud::sync
