// What the builder keeps of the store between builds: the catalog, the panel period's
// entries, today's entries (and those reaching into today) and the unassigned entries, as one view with a generation that
// changes whenever its content does.
//
// A build for a new data revision does not read all of it again. The store's notified writes
// are recorded in a journal (`note_store_change`, from a store listener). The view also keeps
// the store's mark: its connection, SQLite's data version (moved by every commit of another
// connection) and two counts of row changes this connection made: of time entries and ignore
// marks (a timer's heartbeat alone does not count), and of clients and projects, whose ids
// its triggers also list until the next mark takes them. When the entries' count moved by
// exactly the number of time-entry rows in the journal, exactly those entries are read again
// by id and put in place, in the store's order, and the catalog is brought up to date when the
// journal names a client or project row or their count moved (the entry lists hold the same
// entries whatever their clients and projects say): the rows the mark lists alone, put where
// the store lists them by name, else (too many listed, a tie of names) all of them; when
// nothing moved, the view stays (a settings change, a second request for the same write).
// Anything else (a write of time entries that captured no row at all, another process's
// commit, an entry change that told no listener, an entry whose start ties another's, or one
// that all time, read by the stored start texts, would list elsewhere than its instant says)
// reads the view afresh.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/views/panel.hpp>
#include <rure/app/snapshot/totals.hpp>
#include <rure/core/calc/billing.hpp>
#include <rure/core/model.hpp>
#include <rure/storage/change.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::snapshot {

// Where the store's content stands: its connection (a restore swaps it), by the number its
// counts were made with, the data version other connections' commits move, and the changes of
// rows this connection made: of entries and ignore marks, and of clients and projects.
struct StoreMark {
    std::int64_t connection = 0;
    std::int64_t data_version = 0;
    std::int64_t content_rows = 0;
    std::int64_t catalog_rows = 0;
    bool operator==(const StoreMark&) const = default;
};

// The clients and projects changed on the mark's connection since the mark before it, by id
// (an update that changes the id by its id before and after it), as often as they changed. Not
// complete when more than kMaxCatalogRows were listed, or an id was no text. Past that many
// rows, reading each again alone and checking its place costs more than reading the whole
// catalog again (on a store of 200 clients and 2,000 projects the two cost the same near 170
// renamed and 190 new projects).
inline constexpr std::size_t kMaxCatalogRows = 160;
struct CatalogRows {
    std::vector<std::string> clients;
    std::vector<std::string> projects;
    bool complete = true;
};

// Reads the mark and takes the catalog rows changed since the one before (into `taken` when
// given); on a connection it has not seen, first puts the counting triggers in place (TEMP
// objects of that connection: nothing is written to the file).
storage::StoreResult<StoreMark> store_mark(const storage::Store& store, CatalogRows* taken = nullptr);

// The notified writes since the view was last brought up to date.
struct PendingChanges {
    std::vector<std::string> entry_ids;  // changed or deleted time entries, in write order
    std::int64_t rows = 0;               // time-entry rows the writes captured
    bool catalog = false;                // clients or projects changed
    bool unknown = false;                // a write whose rows are not known
};

class StoreJournal {
public:
    // More entry rows than this between two builds read the view afresh.
    static constexpr std::size_t kMaxEntries = 256;

    void record(const storage::StoreChange& change);
    PendingChanges take();

private:
    std::mutex mutex_;
    PendingChanges pending_;
};

// The store-derived part of a build.
struct StoreView {
    std::uint64_t data_revision = 0;
    StoreMark mark;
    std::uint64_t generation = 0;
    std::shared_ptr<const core::calc::CatalogIndex> catalog;
    ipc::DateRange range;
    std::vector<core::TimeEntry> period;  // the store's order: ascending by start when bounded
    // One per period row, in the same order: a number given to that row when it was read and
    // never to another, so what was worked out of a row can be kept by its stamp.
    std::vector<std::uint64_t> period_stamps;
    UtcDateTime today_start;
    UtcDateTime today_end;
    std::vector<core::TimeEntry> today;       // ascending by start
    // Started before today and running, without an end or ending after today's start; ascending
    // by start. With `today` these are the day timeline's entries.
    std::vector<core::TimeEntry> earlier;
    std::vector<core::TimeEntry> unassigned;  // descending by start
    // Changes whenever `unassigned` does (from the same numbers as `generation`).
    std::uint64_t unassigned_generation = 0;
};

// What a build asks of the view.
struct StoreViewRequest {
    std::uint64_t data_revision = 0;
    ipc::DateRange range;
    UtcDateTime today_start;
    UtcDateTime today_end;
    bool bypass = false;  // read everything afresh
};

// Held by the builder caches. `refresh` brings the view up to the request and returns it with
// the cache's lock held, so concurrent builds read it one after the other.
class StoreViewCache {
public:
    class Held {
    public:
        Held(std::unique_lock<std::mutex> lock, const StoreView& view) : lock_(std::move(lock)), view_(&view) {}
        const StoreView& operator*() const noexcept { return *view_; }
        const StoreView* operator->() const noexcept { return view_; }
        // Lets other builds in; the view must not be read afterwards.
        void release() {
            view_ = nullptr;
            lock_.unlock();
        }

    private:
        std::unique_lock<std::mutex> lock_;
        const StoreView* view_;
    };

    Held refresh(const storage::Store& store, const StoreViewRequest& request, LoadError& errors);
    // How often the whole view was read (the first build's read included).
    std::uint64_t fresh_reads() const {
        const std::lock_guard lock(mutex_);
        return fresh_reads_;
    }
    // How often the whole catalog was read again after a catalog write, where the changed rows
    // were not read alone (fresh reads not included).
    std::uint64_t catalog_reads() const {
        const std::lock_guard lock(mutex_);
        return catalog_reads_;
    }

    StoreJournal journal;

private:
    bool read_fresh(const storage::Store& store, const StoreViewRequest& request, LoadError& errors);
    bool apply(const storage::Store& store, const PendingChanges& changes);
    // Brings the view's clients and projects up to date: the changed rows alone when the mark
    // lists them all, else all of them; false on a failed read.
    bool read_catalog(const storage::Store& store, const CatalogRows& rows, const LoadError& errors);
    // Puts the listed rows' current state in place of the kept ones, where the store's list
    // puts them; false on a failed read, a name that ties a neighbour's or a number of rows
    // other than the store's.
    bool patch_catalog(const storage::Store& store, const CatalogRows& rows);

    mutable std::mutex mutex_;
    StoreView view_;
    bool valid_ = false;
    std::uint64_t generations_ = 0;
    std::uint64_t stamps_ = 0;
    std::uint64_t fresh_reads_ = 0;
    std::uint64_t catalog_reads_ = 0;
};

}  // namespace rure::app::snapshot
