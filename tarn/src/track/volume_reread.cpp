/*
 * Brings a followed volume's state back in line after its root was read again: the swap comes
 * first, then the journal query on the volume, then the rebuild of the reference maps. Each of the
 * three takes or avoids the index lock by itself, so the caller must hold none.
 */
#include "track/volume_reread.h"

#include <algorithm>
#include <shared_mutex>
#include <string>

#include "track/reread_root.h"

namespace tarn {

bool requery_volume(VolumeState& volume, const std::string& root, DiskAccess& disks,
                    JournalData* journal) {
    if (volume.volume) {
        if (auto answer = volume.volume->query_journal()) {
            // The old handle still works, so the record and cluster sizes are kept and only the
            // journal id is refreshed.
            volume.usn_journal_id = answer->journal_id;
            if (journal) *journal = *answer;
            return true;
        }
    }
    VolumeHandle fresh = disks.opener(root);
    if (!fresh) return false;
    std::optional<VolumeData> data = query_volume_data(*fresh);
    if (!data) return false;
    auto answer = fresh->query_journal();
    if (!answer) return false;
    // The state changes only after the new handle has answered both queries; a failure above
    // leaves the old handle and sizes in place.
    volume.volume = std::move(fresh);
    volume.bytes_per_record = data->bytes_per_record;
    volume.bytes_per_cluster = data->bytes_per_cluster;
    volume.usn_journal_id = answer->journal_id;
    if (journal) *journal = *answer;
    return true;
}

bool refresh_volume_after_reread(const SharedIndex& shared, size_t slot,
                                 std::vector<VolumeState>& volumes, const Settings& settings,
                                 DiskAccess& disks) {
    const bool swapped = reread_root(shared, slot, settings, disks);
    auto volume = std::find_if(volumes.begin(), volumes.end(),
                               [&](const VolumeState& v) { return v.root_slot == slot; });
    if (volume != volumes.end()) {
        std::string root;
        {
            std::shared_lock read(shared->mutex);
            root = std::string(shared->table.name(volume->root_entry(shared->table)));
        }
        // Opening the volume again reads the disk: not under the lock. The states belong to
        // this thread alone.
        requery_volume(*volume, root, disks);
    }
    // A swap marks the old entries dead and adds others under new numbers, so maps filled before
    // it no longer lead to live entries.
    std::shared_lock read(shared->mutex);
    rebuild_reference_maps(shared->table, volumes);
    return swapped;
}

}  // namespace tarn
