// A followed NTFS drive read again whole, and the change tracker's state brought back in line
// with it: the journal id the volume now has, and the reference maps of every followed volume.
#pragma once

#include <cstddef>
#include <vector>

#include "base/settings.h"
#include "drives/disk_access.h"
#include "table/table.h"
#include "track/volume_state.h"

namespace tarn {

// The volume's journal: asked through its handle, and when that fails through a handle opened
// anew, which then replaces the old one (a drive that was away and came back). False when
// neither answers.
bool requery_volume(VolumeState& volume, const std::string& root, DiskAccess& disks,
                    JournalData* journal = nullptr);

// Returns whether the new entries were swapped in (false: the drive is not there, the index is
// as it was). The slot's volume is asked again (outside the lock), and the maps are rebuilt
// either way. Called holding no lock.
bool refresh_volume_after_reread(const SharedIndex& shared, size_t slot,
                                 std::vector<VolumeState>& volumes, const Settings& settings,
                                 DiskAccess& disks = system_disk_access());

}  // namespace tarn
