/*
 * Reads the kernel's mount table for this process and answers questions about it. Text from
 * /proc/self/mountinfo is cut into lines and fields, numbers are checked, escapes undone, and the
 * result is a vector in the kernel's order. That order matters when looking up a path's mount,
 * since a later mount on the same place covers an earlier one. File system names come from the
 * kernel's type, except for FUSE, where the boot sector is asked first.
 */
#include "os/mounts.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "os/file.h"
#include "os/volume_device.h"

namespace os {
namespace {

// Undoes the \ooo escapes mountinfo uses for blanks, tabs, line feeds and backslashes.
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        auto is_oct = [](char c) { return c >= '0' && c <= '7'; };
        // An escape needs three digits after the backslash; one cut short by the end is kept as it
        // stands. "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
        if (s[i] == '\\' && i + 3 < s.size()) {
            if (is_oct(s[i + 1]) && is_oct(s[i + 2]) && is_oct(s[i + 3])) {
                int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
                // Three octal digits reach 511, which no byte can hold; such a sequence is copied
                // unchanged.
                if (v < 256) {
                    out.push_back(static_cast<char>(v));
                    i += 3;
                    continue;
                }
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Runs of blanks count as one separator, so no field is ever empty. The fields are views into line
// and live no longer than its text.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

template <class T>
bool parse_number(std::string_view s, T& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole field must be a number: "8x" and an empty field fail, as does a value too large
    // for T.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::vector<MountInfo> parse_mountinfo(std::string_view text) {
    std::vector<MountInfo> mounts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        auto f = split_fields(line);
        // id parent major:minor root mount-point options [optional...] - type source super
        if (f.size() < 10) continue;
        // The optional fields vary in number, so what follows is located by the lone "-". Without
        // optional fields it is at index 6, with type at 7, source at 8 and super options at 9.
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        // Drops a line without a separator or without both type and source after it.
        if (dash + 2 >= f.size()) continue;
        MountInfo m;
        size_t colon = f[2].find(':');
        // A malformed line is skipped on its own; the others are still returned.
        if (colon == std::string_view::npos || !parse_number(f[0], m.mount_id) ||
            !parse_number(f[1], m.parent_id) || !parse_number(f[2].substr(0, colon), m.dev_major) ||
            !parse_number(f[2].substr(colon + 1), m.dev_minor)) {
            continue;
        }
        // Unescaped only after splitting, since a decoded blank would otherwise break a path into
        // two fields.
        m.root = unescape(f[3]);
        m.mount_point = unescape(f[4]);
        m.fs_type = unescape(f[dash + 1]);
        m.source = unescape(f[dash + 2]);
        if (dash + 3 < f.size()) m.super_options = unescape(f[dash + 3]);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

Result<std::vector<MountInfo>> read_mountinfo() {
    auto file = File::open_read("/proc/self/mountinfo");
    if (!file) return std::unexpected(file.error());
    std::string text;
    char buf[65536];
    for (;;) {
        // Read until end of file, because files in /proc report a size of 0.
        ssize_t n = ::read(file->fd(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::from_errno(errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return parse_mountinfo(text);
}

// Picks the longest mount point that contains path, or null if none does. The pointer goes into
// mounts and is valid only while that vector is unchanged. The path is compared as text, so links
// and ".." must be resolved beforehand.
const MountInfo* mount_holding(const std::vector<MountInfo>& mounts, std::string_view path) {
    const MountInfo* best = nullptr;
    for (const MountInfo& m : mounts) {
        std::string_view mp = m.mount_point;
        bool holds;
        // The root needs its own test: the general one would look for a second slash after "/".
        if (mp == "/") {
            holds = !path.empty() && path[0] == '/';
        } else {
            // The match must end at a name boundary: "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab".
            holds = path.substr(0, mp.size()) == mp &&
                    (path.size() == mp.size() || path[mp.size()] == '/');
        }
        // With >= the later of two mounts on the same point wins, which is the visible one.
        if (holds && (best == nullptr || mp.size() >= best->mount_point.size())) best = &m;
    }
    return best;
}

// Both formats keep an eight-byte name, padded with blanks, at offset 3, so 11 bytes are enough to
// decide.
std::string boot_sector_file_system(std::string_view sector) {
    if (sector.size() >= 11 && sector.substr(3, 8) == "NTFS    ") return "NTFS";
    if (sector.size() >= 11 && sector.substr(3, 8) == "EXFAT   ") return "exFAT";
    return {};
}

bool is_fuse_type(std::string_view type) {
    // The dot matters: "fuse.sshfs" is a FUSE mount, while "fusectl" is the kernel's control file
    // system.
    return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.");
}

std::string file_system_name(const MountInfo& m) {
    if (m.fs_type == "ntfs" || m.fs_type == "ntfs3") return "NTFS";
    if (m.fs_type == "vfat") return "FAT32";
    if (m.fs_type == "msdos") return "FAT";
    if (m.fs_type == "exfat") return "exFAT";
    if (is_fuse_type(m.fs_type)) {
        // Anybody may name anything as a FUSE mount's source: only an image file or a block
        // device is read.
        if (auto device = VolumeDevice::open(m.source)) {
            char sector[512];
            auto n = device->read_at(0, sector, sizeof sector);
            if (n && *n > 0) {
                // Only the bytes really read are passed on; the rest of sector is uninitialized.
                std::string name = boot_sector_file_system(std::string_view(sector, *n));
                if (!name.empty()) return name;
            }
        }
    }
    // Types not translated above, and FUSE mounts whose source can't be read or recognized, keep
    // the kernel's name.
    return m.fs_type;
}

}  // namespace os
