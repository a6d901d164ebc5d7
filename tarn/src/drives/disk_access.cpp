/*
 * Holds the one DiskAccess the process shares, built on first use.
 */
#include "drives/disk_access.h"

namespace tarn {

DiskAccess& system_disk_access() {
    static DiskAccess access;
    return access;
}

}  // namespace tarn
