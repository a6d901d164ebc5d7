/*
 * Writes and reads a small binary file that ties root identities to one exact index file through a
 * stamp of its size and two hashes. A save is given the new index's stamp, takes the section for
 * the index still in place out of the old identity file, and writes both through a side file. A
 * load picks the section whose stamp equals that of its index, then matches roots by position and
 * path. Parsing finishes before a table is touched, so damaged bytes leave it as it was.
 */
#include "table/root_identities.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "os/file.h"
#include "os/print.h"
#include "table/index_file.h"

namespace tarn {
namespace {

// Far more than any machine's roots need; a larger file is not this file.
constexpr uint64_t kMostBytes = 16 << 20;
// How much of each end of an index file its stamp hashes.
constexpr size_t kStampedBytes = 64 << 10;
// The previous version of the file, written for no index file that can be told: read as none.
constexpr char kEarlierMagic[8] = {'T', 'N', 'W', 'd', 's', 'k', '0', '1'};
// The index the file is written for, and the one it replaces.
constexpr uint64_t kMostSections = 2;

// 64-bit FNV-1a. The loop variable is unsigned so that bytes above 127 are not sign-extended into
// the upper bits of the hash; empty input gives the starting value.
uint64_t fnv1a(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Low byte first whatever the machine's own order: 258 is written as 2, 1 and six zeros.
// Cursor::u64 is the exact reverse.
void put_u64(std::string& out, uint64_t v) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
    out.append(bytes, 8);
}

// The length goes first and no terminator follows, so a text may hold any byte and an empty one
// still takes 8 bytes.
void put_text(std::string& out, std::string_view text) {
    put_u64(out, text.size());
    out.append(text);
}

// Reads what put_u64 and put_text wrote, dropping the bytes from the front of its view. A failed
// text() may already have consumed the length, so a caller stops at the first false.
class Cursor {
  public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

    bool u64(uint64_t& v) {
        if (bytes_.size() < 8) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(bytes_[i])} << (8 * i);
        bytes_.remove_prefix(8);
        return true;
    }
    bool text(std::string& out) {
        uint64_t n = 0;
        // The length comes from the file, so it is compared with the bytes left before anything is
        // copied.
        if (!u64(n) || n > bytes_.size()) return false;
        out.assign(bytes_.substr(0, n));
        bytes_.remove_prefix(n);
        return true;
    }
    bool empty() const { return bytes_.empty(); }
    const char* at() const { return bytes_.data(); }
    size_t left() const { return bytes_.size(); }

  private:
    std::string_view bytes_;
};

struct Entry {
    std::string path;
    RootIdentity identity;
};

// The identities written for one index file, and where they lie in the file's bytes.
struct Section {
    IndexStamp stamp;
    std::vector<Entry> entries;
    std::string_view bytes;
};

os::Error damaged(const char* what) {
    return os::Error::invalid_data(std::string("damaged root identity file: ") + what);
}

// The file's sections, every byte checked; none for a file of the earlier version.
os::Result<std::vector<Section>> parse_sections(std::string_view bytes) {
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kEarlierMagic, 8) == 0) {
        // Success with no sections, not an error: no stamp can match, so the roots simply stay
        // unknown.
        return std::vector<Section>{};
    }
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kRootIdentityMagic, 8) != 0) {
        return std::unexpected(damaged("not a root identity file of this version"));
    }
    Cursor in(bytes.substr(8));
    uint64_t count = 0;
    // Checked before the vector is sized, so a damaged count cannot ask for a huge allocation.
    if (!in.u64(count) || count > kMostSections) return std::unexpected(damaged("bad count"));
    std::vector<Section> sections(count);
    for (Section& section : sections) {
        const char* begin = in.at();
        uint64_t roots = 0;
        // Each entry takes at least 56 bytes.
        if (!in.u64(section.stamp.size) || !in.u64(section.stamp.head) ||
            !in.u64(section.stamp.tail) || !in.u64(roots) || roots > in.left() / 56) {
            return std::unexpected(damaged("bad count"));
        }
        // The 56 bytes are seven 8-byte numbers: the drive flag and the lengths of six texts. With
        // 112 bytes left, at most 2 roots pass, which keeps this resize in proportion to the file.
        section.entries.resize(roots);
        for (Entry& e : section.entries) {
            uint64_t drive = 0;
            RootIdentity& id = e.identity;
            if (!in.text(e.path) || !in.u64(drive) || drive > 1 || !in.text(id.uuid) ||
                !in.text(id.device) || !in.text(id.source) || !in.text(id.fs_type) ||
                !in.text(id.fs_root)) {
                return std::unexpected(damaged("an entry runs past the end"));
            }
            id.drive = drive == 1;
        }
        // Spans the stamp through the last entry, so that serialize_root_identities can copy the
        // section unchanged. It points into the caller's bytes and is valid only as long as they
        // are.
        section.bytes = std::string_view(begin, static_cast<size_t>(in.at() - begin));
    }
    if (!in.empty()) return std::unexpected(damaged("bytes after the last entry"));
    return sections;
}

// The file's bytes, or nothing when there is no file.
os::Result<std::optional<std::string>> read_identity_file(const std::string& path) {
    auto file = os::File::open_read(path);
    if (!file) {
        // An index saved before disks were told apart has none.
        if (file.error().not_found()) return std::optional<std::string>{};
        return std::unexpected(file.error());
    }
    auto size = file->size();
    if (!size) return std::unexpected(size.error());
    if (*size > kMostBytes) return std::unexpected(damaged("too large"));
    std::string bytes(*size, '\0');
    if (auto r = file->read_exact_at(bytes.data(), bytes.size(), 0); !r) {
        return std::unexpected(r.error());
    }
    return std::optional<std::string>(std::move(bytes));
}

}  // namespace

// Keeps only the two ends of the stream, so memory stays bounded however large the index is. How
// the bytes are split into pieces does not change the stamp.
void IndexStamper::put(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    size_ += size;
    if (head_.size() < kStampedBytes) {
        head_.append(bytes, std::min(size, kStampedBytes - head_.size()));
    }
    // A piece this large holds the whole new tail by itself, so what was kept before is dropped.
    if (size >= kStampedBytes) {
        tail_.assign(bytes + size - kStampedBytes, kStampedBytes);
        return;
    }
    tail_.append(bytes, size);
    // Cut back only now and then: many small pieces cost no more than one large one.
    if (tail_.size() >= 2 * kStampedBytes) tail_.erase(0, tail_.size() - kStampedBytes);
}

// The kept tail may be longer than 64 KiB between cuts, so the surplus is left out here. The
// result must equal index_file_stamp over the same bytes, or a later load would not find its
// section.
IndexStamp IndexStamper::stamp() const {
    std::string_view tail = tail_;
    if (tail.size() > kStampedBytes) tail.remove_prefix(tail.size() - kStampedBytes);
    return IndexStamp{size_, fnv1a(head_), fnv1a(tail)};
}

// The two ranges may overlap: a file of 100 KiB has its tail read from 36 KiB on. One of 64 KiB or
// less is read whole both times, and its two hashes are equal.
os::Result<IndexStamp> index_file_stamp(const os::File& file, uint64_t size) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(size, kStampedBytes));
    std::string head(length, '\0'), tail(length, '\0');
    if (auto r = file.read_exact_at(head.data(), length, 0); !r) return std::unexpected(r.error());
    if (auto r = file.read_exact_at(tail.data(), length, size - length); !r) {
        return std::unexpected(r.error());
    }
    return IndexStamp{size, fnv1a(head), fnv1a(tail)};
}

std::string root_identity_path(const std::string& index_file) {
    const size_t slash = index_file.rfind(kSeparator);
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = index_file.rfind('.');
    // A dot counts only after the first character of the name: "a/index.tarn" gives
    // "a/index.disks", while "a.b/index" and "a/.tarn" have ".disks" added at the end.
    if (dot != std::string::npos && dot > name_start) return index_file.substr(0, dot) + ".disks";
    return index_file + ".disks";
}

std::string serialize_root_identities(const Table& t, const IndexStamp& stamp,
                                      std::string_view kept,
                                      const std::optional<IndexStamp>& kept_for) {
    std::string section;
    put_u64(section, stamp.size);
    put_u64(section, stamp.head);
    put_u64(section, stamp.tail);
    put_u64(section, t.root_records.size());
    for (const RootRecord& r : t.root_records) {
        const RootIdentity& id = r.identity;
        // A record whose entry number is out of range is written with an empty path rather than
        // skipped, since apply_root_identities matches by position.
        put_text(section, r.root_entry < t.size() ? t.name(r.root_entry) : std::string_view{});
        put_u64(section, id.drive ? 1 : 0);
        for (const std::string* field :
             {&id.uuid, &id.device, &id.source, &id.fs_type, &id.fs_root}) {
            put_text(section, *field);
        }
    }
    std::string_view previous;
    // With equal stamps the new section already speaks for the index in place, so the old one is
    // not repeated. A kept file that does not parse is dropped without an error.
    if (kept_for && *kept_for != stamp) {
        if (auto sections = parse_sections(kept)) {
            for (const Section& s : *sections) {
                if (s.stamp == *kept_for) {
                    previous = s.bytes;
                    break;
                }
            }
        }
    }
    std::string out(kRootIdentityMagic, 8);
    // A section has at least its four leading numbers, so an empty view can only mean that none
    // was found. Only one old section is carried over: after saves A, B and C the file holds C and
    // B.
    put_u64(out, previous.empty() ? 1 : 2);
    out += section;
    out += previous;
    return out;
}

os::Result<void> save_root_identities(const Table& table, const std::string& index_file,
                                      const IndexStamp& stamp,
                                      const std::optional<os::FileOwner>& owner) {
    const std::string path = root_identity_path(index_file);
    // The identities of the index file in place now, should this save not replace it.
    std::string kept;
    std::optional<IndexStamp> kept_for;
    // Failing to read the old index or its identities does not stop the save; the file is then
    // written with the new section alone.
    if (auto file = os::File::open_regular(index_file)) {
        auto size = file->size();
        // The stamp is computed from the index file itself, so a section is kept only if it
        // belongs to what is really in place.
        auto now = size ? index_file_stamp(*file, *size) : os::Result<IndexStamp>{};
        auto old = read_identity_file(path);
        if (size && now && old && *old) {
            kept = std::move(**old);
            kept_for = *now;
        }
    }
    const std::string bytes = serialize_root_identities(table, stamp, kept, kept_for);
    return replace_beside_index(path, path + ".tmp", owner, [&](os::File& file) {
        os::Result<void> r = file.write_all(bytes.data(), bytes.size());
        // Each step runs only if the one before succeeded, and the first error is returned. The
        // bytes are flushed before replace_beside_index moves the side file into place.
        if (r) r = file.sync();
        if (r) r = file.close();
        return r;
    });
}

os::Result<void> apply_root_identities(Table& table, std::string_view bytes,
                                       const IndexStamp& stamp) {
    auto sections = parse_sections(bytes);
    if (!sections) return std::unexpected(sections.error());
    for (Section& section : *sections) {
        // A section for another index is passed over; its positions and paths may belong to
        // different roots.
        if (section.stamp != stamp) continue;
        std::vector<Entry>& entries = section.entries;
        for (size_t i = 0; i < table.root_records.size() && i < entries.size(); ++i) {
            RootRecord& r = table.root_records[i];
            // Both position and path must agree, so a root that differs from the one written there
            // does not inherit its identity.
            if (r.root_entry < table.size() && table.name(r.root_entry) == entries[i].path) {
                r.identity = std::move(entries[i].identity);
            }
        }
        break;
    }
    return {};
}

os::Result<void> load_root_identities(Table& table, const std::string& index_file,
                                      const IndexStamp& stamp) {
    auto bytes = read_identity_file(root_identity_path(index_file));
    if (!bytes) return std::unexpected(bytes.error());
    // No file is success, with the records left as they are.
    if (!*bytes) return {};
    return apply_root_identities(table, **bytes, stamp);
}

// For callers that go on without identities: the error is printed and not returned.
void load_root_identities_or_report(Table& table, const std::string& index_file,
                                    const IndexStamp& stamp) {
    if (auto r = load_root_identities(table, index_file, stamp); !r) {
        os::print_err("cannot read " + root_identity_path(index_file) + ": " + r.error().text() +
                      "\n");
    }
}

PathSet drive_root_paths(const Table& t) {
    PathSet paths;
    for (const RootRecord& r : t.root_records) {
        if (r.root_entry >= t.size()) continue;
        std::string path(t.name(r.root_entry));
        // A known identity decides by its own drive flag, even when the path is in the skip set
        // now. Only an unknown one falls back to the skip set.
        if (r.identity.drive || (!r.identity.known() && t.skip_set.contains(path))) {
            paths.insert(std::move(path));
        }
    }
    return paths;
}

}  // namespace tarn
