/*
 * Turns the identities of a table's roots into bytes and back, and moves them between the table
 * and the file beside its index. Saving writes a magic, a count and, for each root record, its
 * path, a drive flag and five texts, each text after its length. Loading reads the whole file into
 * memory, parses the entries into a list of their own and only then changes the table.
 * drive_root_paths uses the identities afterwards and falls back on the table's skip set.
 */
#include "table/root_identities.h"

#include <cstring>
#include <vector>

#include "os/file.h"
#include "os/print.h"
#include "table/index_file.h"

namespace tarn {
namespace {

// Far more than any machine's roots need; a larger file is not this file.
constexpr uint64_t kMostBytes = 16 << 20;

// Lowest byte first, whatever the machine's own order: 258 is written as the bytes 2, 1 and six
// zeros.
void put_u64(std::string& out, uint64_t v) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
    out.append(bytes, 8);
}

void put_text(std::string& out, std::string_view text) {
    put_u64(out, text.size());
    out.append(text);
}

// Reads from the front of a view that shrinks with each read. When a text fails, its length may
// already be consumed, so the caller has to stop at the first false.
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
        if (!u64(n) || n > bytes_.size()) return false;
        out.assign(bytes_.substr(0, n));
        bytes_.remove_prefix(n);
        return true;
    }
    bool empty() const { return bytes_.empty(); }

  private:
    std::string_view bytes_;
};

struct Entry {
    std::string path;
    RootIdentity identity;
};

os::Error damaged(const char* what) {
    return os::Error::invalid_data(std::string("damaged root identity file: ") + what);
}

}  // namespace

// A dot counts only inside the last name, and not as its first character: a/index.tarn gives
// a/index.disks, a.b/index gives a.b/index.disks and a/.tarn gives a/.tarn.disks.
std::string root_identity_path(const std::string& index_file) {
    const size_t slash = index_file.rfind(kSeparator);
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = index_file.rfind('.');
    if (dot != std::string::npos && dot > name_start) return index_file.substr(0, dot) + ".disks";
    return index_file + ".disks";
}

std::string serialize_root_identities(const Table& t) {
    std::string out(kRootIdentityMagic, 8);
    put_u64(out, t.root_records.size());
    for (const RootRecord& r : t.root_records) {
        const RootIdentity& id = r.identity;
        // A record whose entry number is out of range still gets its place, with an empty path, so
        // that the records after it keep their positions.
        put_text(out, r.root_entry < t.size() ? t.name(r.root_entry) : std::string_view{});
        put_u64(out, id.drive ? 1 : 0);
        for (const std::string* field :
             {&id.uuid, &id.device, &id.source, &id.fs_type, &id.fs_root}) {
            put_text(out, *field);
        }
    }
    return out;
}

os::Result<void> save_root_identities(const Table& table, const std::string& index_file,
                                      const std::optional<os::FileOwner>& owner) {
    const std::string path = root_identity_path(index_file);
    const std::string bytes = serialize_root_identities(table);
    // index.disks is written through index.disks.tmp, a name apart from the index's own side file
    // index.tmp.
    return replace_beside_index(path, path + ".tmp", owner, [&](os::File& file) {
        os::Result<void> r = file.write_all(bytes.data(), bytes.size());
        if (r) r = file.sync();
        if (r) r = file.close();
        return r;
    });
}

os::Result<void> apply_root_identities(Table& table, std::string_view bytes) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kRootIdentityMagic, 8) != 0) {
        return std::unexpected(damaged("not a root identity file of this version"));
    }
    Cursor in(bytes.substr(8));
    uint64_t count = 0;
    // Each entry takes at least 56 bytes.
    if (!in.u64(count) || count > bytes.size() / 56) return std::unexpected(damaged("bad count"));
    // With the count bounded, a damaged one cannot ask for a huge list: a file of 568 bytes allows
    // 10 entries at most.
    std::vector<Entry> entries(count);
    for (Entry& e : entries) {
        uint64_t drive = 0;
        RootIdentity& id = e.identity;
        if (!in.text(e.path) || !in.u64(drive) || drive > 1 || !in.text(id.uuid) ||
            !in.text(id.device) || !in.text(id.source) || !in.text(id.fs_type) ||
            !in.text(id.fs_root)) {
            return std::unexpected(damaged("an entry runs past the end"));
        }
        id.drive = drive == 1;
    }
    if (!in.empty()) return std::unexpected(damaged("bytes after the last entry"));
    // Position and path must both match: if the file holds /a and /b and the table only /b, then
    // /b meets /a at position 0 and its identity is left as it was.
    for (size_t i = 0; i < table.root_records.size() && i < entries.size(); ++i) {
        RootRecord& r = table.root_records[i];
        if (r.root_entry < table.size() && table.name(r.root_entry) == entries[i].path) {
            r.identity = std::move(entries[i].identity);
        }
    }
    return {};
}

os::Result<void> load_root_identities(Table& table, const std::string& index_file) {
    auto file = os::File::open_read(root_identity_path(index_file));
    if (!file) {
        // An index saved before disks were told apart has none.
        if (file.error().not_found()) return {};
        return std::unexpected(file.error());
    }
    auto size = file->size();
    if (!size) return std::unexpected(size.error());
    if (*size > kMostBytes) return std::unexpected(damaged("too large"));
    std::string bytes(*size, '\0');
    if (auto r = file->read_exact_at(bytes.data(), bytes.size(), 0); !r) return r;
    return apply_root_identities(table, bytes);
}

void load_root_identities_or_report(Table& table, const std::string& index_file) {
    if (auto r = load_root_identities(table, index_file); !r) {
        os::print_err("cannot read " + root_identity_path(index_file) + ": " + r.error().text() +
                      "\n");
    }
}

PathSet drive_root_paths(const Table& t) {
    PathSet paths;
    for (const RootRecord& r : t.root_records) {
        if (r.root_entry >= t.size()) continue;
        std::string path(t.name(r.root_entry));
        // A known identity decides alone. The skip set is asked only for an unknown one, so a root
        // known not to be a drive stays out even when its path is in the set.
        if (r.identity.drive || (!r.identity.known() && t.skip_set.contains(path))) {
            paths.insert(std::move(path));
        }
    }
    return paths;
}

}  // namespace tarn
