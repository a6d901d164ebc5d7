/*
 * Keeps the index current in passes made by one thread. At the start each root is either followed
 * through its change journal or put among the unfollowed ones, which are checked by folder dates
 * or, for the FAT family, read again whole. When looping, FAT re-reads run on threads of their own
 * and a later pass collects their results. Steps of a pass that altered the index set changed_,
 * which leads to a save once enough time has gone by; without looping one pass runs and nothing is
 * saved here.
 */
#include "track/watch_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/duration_text.h"
#include "base/settings.h"
#include "ntfs/journal_query.h"
#include "ntfs/usn_journal.h"
#include "os/print.h"
#include "os/process.h"
#include "table/fold.h"
#include "table/index_file.h"
#include "track/file_reference_replay.h"
#include "track/folder_date_recheck.h"
#include "track/reread_root.h"
#include "track/volume_reread.h"
#include "track/volume_state.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// The least time between two folder date checks of the same unfollowed root.
constexpr auto kRecheckInterval = 30s;
constexpr auto kMinSaveInterval = 10s;
// The pause between passes is 5 steps of 100 ms, half a second in all, cut up so that a stop
// request is noticed after one step at most.
constexpr auto kPauseStep = 100ms;
constexpr int kPauseSteps = 5;
constexpr const char* kUnusableJournal = "change journal unusable (replaced or overwritten)";

// The wait between whole re-reads of a FAT-family root: 0 counts as 1 second, and an interval
// too long for a duration (an infinite --reload) stays the longest instead of wrapping negative.
std::chrono::seconds reload_interval(const Settings& settings) {
    constexpr auto longest = static_cast<uint64_t>(std::chrono::seconds::max().count());
    return std::chrono::seconds(std::clamp<uint64_t>(settings.reload_interval_seconds, 1, longest));
}

// Whether a root's saved journal position can be read on from: the same journal, a position it
// still holds, and a root that was read from the master file table.
bool saved_position_usable(const RootRecord& record, const JournalData& journal,
                           uint64_t root_reference) {
    const auto saved = static_cast<int64_t>(record.next_usn);
    // Both ends count as held. With a journal from 1000 to 5000, the positions 1000 and 5000 can
    // be read on from; 999 has been overwritten and 5001 was never reached. A root without a file
    // reference was walked, so its entries give a replay nothing to match.
    return journal_id_text(journal.journal_id) == record.journal_id && journal.first_usn <= saved &&
           saved <= journal.next_usn && root_reference != 0;
}

// A FAT-family root's re-read running on a thread of its own.
struct RereadThread {
    std::thread thread;
    // -1 while it runs, then 1 when the new entries were swapped in, 0 when not.
    std::shared_ptr<std::atomic<int>> result;
};

// Roots are known here by slot, their position in the root records. That works across re-reads
// because reread_root puts the new record where the old one was; entry numbers do not last in this
// way. The members belong to the thread that calls run(), and a re-read thread shares only the
// index, its result and the disks with it.
class WatchLoop {
  public:
    WatchLoop(const SharedIndex& shared, bool looping, const std::string& index_folder,
              const Settings& settings, WatchEnv& env)
        : shared_(shared),
          looping_(looping),
          index_folder_(index_folder),
          settings_(settings),
          env_(env) {}

    void run() {
        start();
        // A stop that came during the start, which may have read whole drives, is honoured before
        // the first pass.
        if (settings_.stopping()) return leave();
        for (;;) {
            for (VolumeState& volume : volumes_) follow(volume);
            pass_unfollowed();
            if (!looping_) return leave();
            save_when_due();
            if (pause()) return leave();
        }
    }

  private:
    os::Instant now() { return env_.clock.now(); }
    std::string since(os::Instant t) { return duration_text(now() - t, 2); }

    // Returns a copy, since a view into the table would not hold once the lock is released.
    std::string root_name(const VolumeState& volume) {
        std::shared_lock read(shared_->mutex);
        return std::string(shared_->table.name(volume.root_entry(shared_->table)));
    }

    void start() {
        ensure_children_map(shared_);
        std::vector<size_t> start_rereads;
        {
            // Volumes are opened and their journals asked under the write lock.
            std::unique_lock write(shared_->mutex);
            Table& t = shared_->table;
            // The map may have been dropped between the call above and this lock, so it is checked
            // again.
            if (!t.children) t.children = t.build_children_map();
            for (size_t slot = 0; slot < t.root_records.size(); ++slot) {
                std::optional<JournalData> journal;
                std::optional<VolumeState> followed = open_followed(t, slot, journal);
                const RootRecord& record = t.root_records[slot];
                if (!followed) {
                    unfollowed_.push_back(slot);
                    // saved_position_usable compares this text with the journal's id, so clearing
                    // it marks the saved position as one not to read on from.
                    t.root_records[slot].journal_id.clear();
                    continue;
                }
                if (!saved_position_usable(record, *journal, t.refs[record.root_entry])) {
                    // Only noted here: the re-read takes the write lock itself and would deadlock
                    // under this one.
                    start_rereads.push_back(slot);
                }
                volumes_.push_back(std::move(*followed));
            }
            // Done once after all volumes are known, since one run over the table fills the maps
            // of them all.
            rebuild_reference_maps(t, volumes_);
        }
        for (size_t slot : start_rereads) {
            const os::Instant t = now();
            // The reference stays valid because volumes_ does not grow after the loop above.
            VolumeState& volume = volume_of(slot);
            const bool swapped =
                refresh_volume_after_reread(shared_, slot, volumes_, settings_, env_.disks);
            report_reread(volume, kUnusableJournal, swapped, t);
            // Not read yet: its saved position still cannot be used, so no pass reads from it.
            if (!swapped) reread_pending_.insert(slot);
        }
        // After the start re-reads: a drive that was walked had no file references before.
        look_up_index_folder();
        journal_buffer_.assign(kJournalBufferBytes, 0);
        // Counts as a save, so the first real one waits its full interval after the start.
        last_save_ = now();
        first_pass_ = true;
    }

    // The state of a root followed through its change journal: a whole NTFS drive whose volume
    // opens with a usable geometry and an active journal.
    std::optional<VolumeState> open_followed(const Table& t, size_t slot,
                                             std::optional<JournalData>& journal) {
        const RootRecord& record = t.root_records[slot];
        t.check_entry(record.root_entry);
        if (!equals_ascii_lowered(record.file_system, "ntfs") ||
            t.parents[record.root_entry] != kNoEntry) {
            return std::nullopt;
        }
        VolumeHandle volume = env_.disks.opener(t.name(record.root_entry));
        if (!volume) return std::nullopt;
        std::optional<VolumeData> data = query_volume_data(*volume);
        if (!data) return std::nullopt;
        auto answer = volume->query_journal();
        if (!answer) return std::nullopt;
        // Set only when the journal answered, so start() may dereference it whenever a state is
        // returned.
        journal = *answer;
        VolumeState state;
        state.root_slot = slot;
        state.volume = std::move(volume);
        state.usn_journal_id = answer->journal_id;
        state.bytes_per_record = data->bytes_per_record;
        state.bytes_per_cluster = data->bytes_per_cluster;
        return state;
    }

    VolumeState& volume_of(size_t slot) {
        for (VolumeState& v : volumes_) {
            if (v.root_slot == slot) return v;
        }
        os::fail_invariant("no followed volume for a root slot");
    }

    // Keeps the folder's file reference, not its entry number, since a swap or a compaction
    // changes the numbers. It is looked up again after a successful re-read, which may have given
    // the folder a reference for the first time.
    void look_up_index_folder() {
        ensure_children_map(shared_);
        std::shared_lock read(shared_->mutex);
        const Table& t = shared_->table;
        // The map can be dropped between the two locks; going without a reference then avoids the
        // invariant failure in index_folder_reference.
        index_folder_reference_ =
            t.children ? index_folder_reference(t, index_folder_) : kNoReference;
    }

    // The records written since the root's saved position. A failed read asks the volume again
    // (a drive that went away and came back has a new handle) and reads once more when the
    // journal still holds the position.
    os::Result<JournalChanges> read_changes(VolumeState& volume, const std::string& root) {
        // Takes the position, the handle and the journal id afresh on each call, so the second
        // read uses what requery_volume has put in place.
        auto read = [&] {
            int64_t start = 0;
            {
                std::shared_lock lock(shared_->mutex);
                const RootRecord& record = shared_->table.root_records[volume.root_slot];
                start = static_cast<int64_t>(record.next_usn);
            }
            return read_journal_changes(
                [&](Bytes request, MutableBytes out) {
                    return volume.volume->read_journal(request, out);
                },
                start, volume.usn_journal_id, journal_buffer_, index_folder_reference_);
        };
        auto changes = read();
        if (changes) return changes;
        JournalData journal;
        if (!requery_volume(volume, root, env_.disks, &journal)) return changes;
        {
            std::shared_lock lock(shared_->mutex);
            const Table& t = shared_->table;
            const RootRecord& record = t.root_records[volume.root_slot];
            // A replaced journal, or one that has overwritten the position, would give changes
            // with a gap. Returning the first error instead makes follow() read the whole drive.
            if (!saved_position_usable(record, journal, t.refs[record.root_entry])) return changes;
        }
        return read();
    }

    // One followed volume's step of a pass: read the journal without a lock, then replay it
    // under the write lock, or read the drive again whole.
    void follow(VolumeState& volume) {
        const os::Instant t0 = now();
        // The saved position of such a root is no use, so its journal is left alone and the whole
        // read is tried on each pass until it succeeds.
        if (reread_pending_.contains(volume.root_slot)) {
            const bool swapped = refresh_volume_after_reread(shared_, volume.root_slot, volumes_,
                                                             settings_, env_.disks);
            report_reread(volume, kUnusableJournal, swapped, t0);
            if (swapped) {
                reread_pending_.erase(volume.root_slot);
                changed_ = true;
                look_up_index_folder();
            }
            // Journal reading starts with the next pass, from the root record that was swapped in.
            return;
        }
        const std::string root = root_name(volume);
        auto changes = read_changes(volume, root);
        std::string reason;
        {
            // The replay and the new position share one hold of the write lock, so no reader sees
            // entries and position out of step.
            std::unique_lock write(shared_->mutex);
            Table& t = shared_->table;
            if (!t.children) t.children = t.build_children_map();
            const uint64_t references = changes ? changes->references.size() : 0;
            if (!changes) {
                reason = "change journal lost the saved position (" + changes.error().text() + ")";
            } else if (references > kMostReplayed && references > t.live() / 10) {
                // Both bounds must be passed. With 1,000,000 live entries, a tenth is 100,000
                // files, and that many only matter if they also exceed kMostReplayed; in a small
                // index a large share of changed files is still replayed.
                reason = std::to_string(references) + " files changed";
            } else {
                for (uint64_t reference : changes->references.order()) {
                    refresh_file_reference(volume, t, reference, 0);
                }
                t.root_records[volume.root_slot].next_usn =
                    static_cast<uint64_t>(changes->position);
                // A position that merely moved on does not set changed_, so it causes no save by
                // itself.
                changed_ = changed_ || changes->counted != 0;
                if (!looping_) {
                    os::print_err(root + ": replayed " + std::to_string(changes->counted) +
                                  " journal records (" + std::to_string(references) +
                                  " files) in " + since(t0) + "\n");
                }
                if (volume.reread_needed) reason = "a folder was moved into its own sub-folder";
            }
        }
        volume.reread_needed = false;
        if (reason.empty()) {
            // The journal answered, so the drive is there, and a later absence is to be reported
            // anew.
            gone_reported_.erase(volume.root_slot);
            return;
        }
        // Runs after the block above has released the write lock, because the re-read takes the
        // locks itself.
        const bool swapped =
            refresh_volume_after_reread(shared_, volume.root_slot, volumes_, settings_, env_.disks);
        report_reread(volume, reason, swapped, t0);
        if (swapped) {
            changed_ = true;
            look_up_index_folder();
        }
    }

    // The line of a whole re-read of a followed drive. A drive that is not there keeps its
    // entries and is reported once while it stays away.
    void report_reread(const VolumeState& volume, const std::string& reason, bool swapped,
                       os::Instant t) {
        const std::string root = root_name(volume);
        if (swapped) {
            gone_reported_.erase(volume.root_slot);
            os::print_err(root + ": " + reason + ", read the drive again in " + since(t) + "\n");
        } else if (gone_reported_.insert(volume.root_slot).second) {
            // Reached only when the insert added the slot, that is, on the first failure since the
            // drive last answered.
            os::print_err(root + ": " + reason + ", not there, kept as it was\n");
        }
    }

    void pass_unfollowed() {
        for (size_t slot : unfollowed_) {
            uint32_t root = 0;
            std::string file_system, name;
            {
                // Copies what the step needs, so the disk work below runs without the lock.
                std::shared_lock read(shared_->mutex);
                const Table& t = shared_->table;
                if (slot >= t.root_records.size()) os::fail_invariant("root slot out of range");
                root = t.root_records[slot].root_entry;
                t.check_entry(root);
                file_system = t.root_records[slot].file_system;
                name = std::string(t.name(root));
            }
            // Comes before the due test, so a slot never has two re-reads at once. A slot that was
            // just collected waits out its interval from now.
            if (looping_ && collect_reread(slot, name, file_system)) continue;

            const bool fat = is_fat_family(file_system);
            const std::chrono::seconds interval =
                fat ? reload_interval(settings_) : kRecheckInterval;
            auto done = last_done_.find(slot);
            // Whole seconds are compared: at an interval of 30 s, 29.9 s counts as 29 and is not
            // yet due. In the first pass, and for a slot never finished, the root is due at once.
            const bool due =
                first_pass_ || done == last_done_.end() ||
                std::chrono::duration_cast<std::chrono::seconds>(now() - done->second) >= interval;
            if (!due) continue;

            const os::Instant t = now();
            if (fat && looping_) {
                // last_done_ is not set here but when the thread is collected, so the interval
                // runs from the end of the read, not its start.
                start_reread(slot);
            } else if (fat) {
                // A single pass reads on this thread, because leave() follows at once and would
                // detach a thread before its result was seen.
                const bool swapped = reread_root(shared_, slot, settings_, env_.disks);
                os::print_err(name + " (" + file_system + "): folder dates are not kept there, " +
                              (swapped ? "read again whole" : "not there, kept as it was") +
                              " in " + since(t) + "\n");
                changed_ = changed_ || swapped;
                // Taken after the work, so a read longer than the interval does not make the root
                // due again immediately.
                last_done_[slot] = now();
            } else {
                const RecheckCounts counts =
                    recheck_folder_dates(shared_, root, env_.disks.presence, index_folder_);
                if (counts.away) {
                    report_away(slot, name, file_system);
                } else {
                    gone_reported_.erase(slot);
                    if (!looping_) {
                        os::print_err(name + " (" + file_system + "): checked " +
                                      std::to_string(counts.compared) + " folder dates, re-read " +
                                      std::to_string(counts.listed_again) + " in " + since(t) +
                                      "\n");
                    }
                }
                // Comparing dates alters nothing; only folders that were listed again and counted
                // call for a save.
                changed_ = changed_ || counts.listed_again != 0;
                last_done_[slot] = now();
            }
        }
    }

    // An unfollowed root whose disk is away keeps its entries and says so once while it
    // stays away.
    void report_away(size_t slot, const std::string& name, const std::string& file_system) {
        if (gone_reported_.insert(slot).second) {
            os::print_err(name + " (" + file_system + "): not there, kept as it was\n");
        }
    }

    // True when the slot has a re-read thread: still running, or just collected.
    bool collect_reread(size_t slot, const std::string& name, const std::string& file_system) {
        auto it = rereads_.find(slot);
        if (it == rereads_.end()) return false;
        // Loaded once, so all the tests below see the same value even if the thread finishes in
        // between.
        const int result = it->second.result->load();
        if (result < 0) return true;
        // The thread stores its result as its last step, so this join hardly waits.
        it->second.thread.join();
        rereads_.erase(it);
        changed_ = changed_ || result == 1;
        if (result == 1) {
            gone_reported_.erase(slot);
        } else {
            report_away(slot, name, file_system);
        }
        // Set after a failure too, so a disk that is away is tried once per interval and not on
        // every pass.
        last_done_[slot] = now();
        return true;
    }

    void start_reread(size_t slot) {
        // Shared between the thread and rereads_, so a thread that was detached in leave() still
        // has somewhere to store its result.
        auto result = std::make_shared<std::atomic<int>>(-1);
        RereadThread reread;
        reread.result = result;
        try {
            reread.thread = std::thread(
                [shared = shared_, slot, result, settings = settings_, &disks = env_.disks]() {
                    result->store(reread_root_thread(shared, slot, settings, disks) ? 1 : 0);
                });
        } catch (const std::system_error&) {
            os::fail_invariant("cannot start a re-read thread");
        }
        // The slot is free here: collect_reread has just found no thread for it.
        rereads_.emplace(slot, std::move(reread));
    }

    void save_when_due() {
        // The interval must be exceeded, so at exactly 10 s nothing is saved yet. changed_ stays
        // set meanwhile, and a later pass makes the save.
        if (!changed_ || now() - last_save_ <= kMinSaveInterval) return;
        // A save may compact the table and thereby renumber the entries. Comparing the count
        // before and after tells whether the maps have to be rebuilt; without that they would lead
        // to the wrong entries.
        const uint64_t compactions = compaction_count();
        save_index(shared_, settings_);
        if (compaction_count() != compactions) renumbered();
        last_save_ = now();
        // Only this thread sets changed_, so nothing is lost between the save and this line. A
        // swap made by a re-read thread during the save counts when it is collected.
        changed_ = false;
    }

    // A save compacted the table: the entry numbers in the reference maps are stale.
    void renumbered() {
        // The reference maps hold the only entry numbers kept from pass to pass; everything else
        // goes by slot or file reference.
        std::shared_lock read(shared_->mutex);
        rebuild_reference_maps(shared_->table, volumes_);
    }

    // True when a stop was requested.
    bool pause() {
        if (settings_.stopping()) return true;
        // Cleared after a full pass, when each unfollowed root has had its turn without regard to
        // the interval.
        first_pass_ = false;
        for (int i = 0; i < kPauseSteps; ++i) {
            env_.clock.sleep(kPauseStep);
            if (settings_.stopping()) return true;
        }
        return false;
    }

    void leave() {
        // A re-read still running finishes on its own; the process ends soon after.
        for (auto& [slot, reread] : rereads_) reread.thread.detach();
        rereads_.clear();
        volumes_.clear();
    }

    SharedIndex shared_;
    const bool looping_;
    const std::string index_folder_;
    const Settings& settings_;
    WatchEnv& env_;

    // Filled in start() and not resized until leave(), since the passes hold references to its
    // elements.
    std::vector<VolumeState> volumes_;
    std::vector<size_t> unfollowed_;
    // Handed to read_journal_changes with every read; kNoReference when the index's folder is not
    // in the index.
    uint64_t index_folder_reference_ = kNoReference;
    // Slots whose absence has been printed, followed and unfollowed alike; one is taken out when
    // its root answers again.
    std::unordered_set<size_t, os::SeededHash> gone_reported_;
    // Followed slots whose saved position could not be used and whose whole re-read has not
    // succeeded yet.
    std::unordered_set<size_t, os::SeededHash> reread_pending_;
    // When the last check or re-read of each unfollowed slot ended.
    std::unordered_map<size_t, os::Instant, os::SeededHash> last_done_;
    std::unordered_map<size_t, RereadThread, os::SeededHash> rereads_;
    std::vector<uint8_t> journal_buffer_;
    // Whether the index holds changes that the next save should write.
    bool changed_ = false;
    os::Instant last_save_{};
    bool first_pass_ = true;
};

}  // namespace

bool is_fat_family(std::string_view file_system) {
    // Names are compared whole and without regard to ASCII case, so "FAT32" matches "fat32" but a
    // longer name that merely begins with "fat" does not.
    for (std::string_view name : {"fat", "vfat", "exfat", "msdos", "fat32", "fat16"}) {
        if (equals_ascii_lowered(file_system, name)) return true;
    }
    return false;
}

// Finds the root that holds `folder`, then goes down from it one path part at a time through the
// children map, whose lock the caller holds. The result is kNoReference when no root matches or a
// part is not indexed.
uint64_t index_folder_reference(const Table& t, std::string_view folder) {
    if (folder.empty()) return kNoReference;
    const RootRecord* best = nullptr;
    size_t best_length = 0;
    for (const RootRecord& r : t.root_records) {
        t.check_entry(r.root_entry);
        std::string_view root = t.name(r.root_entry);
        // The folder is the root itself, or lies below a root that ends in a separator, or below
        // one that does not. The last case asks for a separator right after the root, so "/data"
        // holds "/data/x" but not "/database".
        const bool matches =
            folder == root ||
            (!root.empty() && root.back() == kSeparator && folder.starts_with(root)) ||
            (folder.starts_with(root) && folder.size() > root.size() &&
             folder[root.size()] == kSeparator);
        // With nested roots the longest match wins, as it lies nearest to the folder. Between
        // roots of equal length the first one stays.
        if (matches && (best == nullptr || root.size() > best_length)) {
            best = &r;
            best_length = root.size();
        }
    }
    if (best == nullptr) return kNoReference;
    if (!t.children) os::fail_invariant("index folder lookup needs the children map");
    uint32_t current = best->root_entry;
    std::string_view rest = folder.substr(best_length);
    while (!rest.empty()) {
        const size_t cut = rest.find(kSeparator);
        const std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        // Skips the empty part before a leading separator, and doubled or trailing ones. For the
        // folder "/data/idx/a" under the root "/data" the rest is "/idx/a", which gives an empty
        // part, then "idx", then "a".
        if (part.empty()) continue;
        auto it = t.children->find(current);
        if (it == t.children->end()) return kNoReference;
        // A dead entry may bear the same name as the live one that took its place, so dead ones
        // are passed over.
        auto child = std::find_if(it->second.begin(), it->second.end(),
                                  [&](uint32_t c) { return !t.is_dead(c) && t.name(c) == part; });
        if (child == it->second.end()) return kNoReference;
        current = *child;
    }
    return t.refs[current];
}

void watch_loop(const SharedIndex& shared, bool looping, const std::string& index_folder,
                const Settings& settings, WatchEnv& env) {
    WatchLoop(shared, looping, index_folder, settings, env).run();
}

void watch_loop(const SharedIndex& shared, bool looping, const std::string& index_folder,
                const Settings& settings) {
    // Lives on this stack frame until the loop has returned, since the loop keeps only a reference
    // to it.
    WatchEnv env;
    watch_loop(shared, looping, index_folder, settings, env);
}

}  // namespace tarn
