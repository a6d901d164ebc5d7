// The Linux volume: the device or image file behind an NTFS mount, read directly.
#include <memory>
#include <string>

#include "ntfs/image_volume.h"
#include "os/mounts.h"
#include "os/volume_device.h"

namespace tarn {
namespace {

class DeviceVolume : public NtfsImageVolume {
  public:
    explicit DeviceVolume(os::VolumeDevice device) : device_(std::move(device)) {
        // Called here and not from the base constructor, because only once device_ is built and
        // the object is a DeviceVolume does a virtual call reach the read_raw override below.
        read_boot_sector();
    }
    uint64_t size() const override { return device_.size(); }

  protected:
    os::Result<size_t> read_raw(uint64_t offset, MutableBytes out) override {
        return device_.read_at(offset, out.data(), out.size());
    }

  private:
    os::VolumeDevice device_;
};

}  // namespace

VolumeHandle open_volume(std::string_view root) {
    if (root.empty()) return nullptr;
    // An empty path, a path with no whole mount, another file system and a source that fails to
    // open give the same null handle.
    auto mount = os::whole_mount_at(std::string(root));
    if (!mount || os::file_system_name(*mount) != "NTFS") return nullptr;
    auto device = os::VolumeDevice::open(mount->source);
    if (!device) return nullptr;
    return std::make_unique<DeviceVolume>(std::move(*device));
}

}  // namespace tarn
