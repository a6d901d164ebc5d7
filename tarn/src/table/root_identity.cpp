/*
 * Compares the folder shown, then the UUIDs if both have one, else device, source and type; two
 * empty identities never match.
 */
#include "table/root_identity.h"

namespace tarn {

bool RootIdentity::same_file_system(const RootIdentity& other) const {
    if (fs_root != other.fs_root) return false;
    if (!uuid.empty() && !other.uuid.empty()) return uuid == other.uuid;
    return !device.empty() && device == other.device && source == other.source &&
           fs_type == other.fs_type;
}

}  // namespace tarn
