// Writes a synthetic but valid NTFS volume with a large $MFT for the $MFT benchmark, without a
// file-system driver: mkntfs formats the image, then the FILE records of a folder tree, the
// folder indexes, the $MFT's runs and bitmap and the cluster bitmap are written directly, so
// that ntfs-3g mounts the result and lists the same tree.
//
//   gen_ntfs_image IMAGE [RECORDS] [--tree DIR]
//
// RECORDS (default 1,000,000) is the number of files and folders. --tree DIR also makes the same
// folders and files (names, sparse sizes) under DIR, to walk the tree on another file system.
// Same arguments, same volume.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/fixtures/mkntfs.h"
#include "../tests/fixtures/ntfs_writer.h"
#include "ntfs/attribute_walk.h"
#include "ntfs/data_runs.h"
#include "ntfs/fixups.h"
#include "ntfs/record_attributes.h"
#include "tree_names.h"

namespace {

using ntfs_writer::Buffer;
using ntfs_writer::put16;
using ntfs_writer::put32;
using ntfs_writer::put64;

constexpr uint64_t kCluster = 4096;
constexpr uint64_t kRecord = 1024;
constexpr uint64_t kIndexBlock = 4096;
constexpr uint64_t kFirstRecord = 64;  // the first record of a user file, as ntfs-3g does it
constexpr uint64_t kFiletime = 133000000000000000ull;  // 2022-06

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "gen_ntfs_image: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

using tree_names::kExtensions;
using tree_names::kWords;

tree_names::Random g_random{0x243F6A8885A308D3ull};

// One file or folder of the tree; node k is record kFirstRecord + k.
struct Node {
    uint64_t parent_record = 0;
    std::string name;
    bool folder = false;
    uint64_t size = 0;
    std::vector<uint32_t> children;  // node numbers
};

struct Tree {
    std::vector<Node> nodes;
    std::vector<uint32_t> top;  // the root folder's children
    uint64_t serial = 0;

    uint32_t add(uint64_t parent_record, bool folder) {
        Node n;
        n.parent_record = parent_record;
        n.folder = folder;
        std::string name = g_random.pick(kWords);
        name += g_random.next() % 2 ? " " : "_";
        name += g_random.pick(kWords);
        if (g_random.next() % 20 == 0) {
            while (name.size() < 60 + g_random.next() % 60)
                name += std::string(" ") + g_random.pick(kWords);
        }
        name += "_" + std::to_string(serial++);  // names differ in every folder, in any case
        if (!folder) {
            name += g_random.pick(kExtensions);
            const uint64_t r = g_random.next() % 100;
            n.size = r < 60   ? g_random.next() % 4096
                     : r < 95 ? 4096 + g_random.next() % 1048576
                              : 1048576 + g_random.next() % (100 * 1048576);
        }
        n.name = std::move(name);
        nodes.push_back(std::move(n));
        const auto k = static_cast<uint32_t>(nodes.size() - 1);
        if (parent_record == 5) {
            top.push_back(k);
        } else {
            nodes[parent_record - kFirstRecord].children.push_back(k);
        }
        return k;
    }
};

// Files and sub-folders of a folder, depth first, until the budget is spent.
void fill(Tree& tree, uint32_t folder, int depth, uint64_t& budget) {
    const uint64_t record = kFirstRecord + folder;
    const uint64_t r = g_random.next() % 100;
    uint64_t files = r < 70   ? g_random.next() % 30
                     : r < 97 ? 30 + g_random.next() % 100
                              : 500 + g_random.next() % 3000;
    for (; files > 0 && budget > 0; --files, --budget) tree.add(record, false);
    uint64_t subfolders = depth == 1   ? 20 + g_random.next() % 60
                          : depth <= 3 ? g_random.next() % 7
                          : depth <= 8 ? g_random.next() % 3
                                       : 0;
    for (; subfolders > 0 && budget > 0; --subfolders) {
        --budget;
        const uint32_t sub = tree.add(record, true);
        fill(tree, sub, depth + 1, budget);
    }
}

Tree make_tree(uint64_t records) {
    Tree tree;
    tree.nodes.reserve(records);
    uint64_t remaining = records;
    while (remaining > 0) {
        --remaining;
        const uint32_t top = tree.add(5, true);
        uint64_t budget = std::min<uint64_t>(remaining, 20000 + g_random.next() % 20000);
        remaining -= budget;
        while (budget > 0) {
            --budget;
            const uint32_t sub = tree.add(kFirstRecord + top, true);
            fill(tree, sub, 2, budget);
        }
    }
    return tree;
}

// The image file, read and written at byte offsets.
struct Image {
    int fd = -1;
    void read(uint64_t at, void* data, size_t size) const {
        if (::pread(fd, data, size, static_cast<off_t>(at)) != static_cast<ssize_t>(size)) {
            fail("read image");
        }
    }
    void write(uint64_t at, const void* data, size_t size) const {
        const auto* p = static_cast<const uint8_t*>(data);
        while (size > 0) {
            ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(at));
            if (n <= 0) fail("write image");
            p += n, at += n, size -= n;
        }
    }
};

// The cluster bitmap of the volume in memory, with a first-fit allocator.
struct Clusters {
    std::vector<uint8_t> bits;
    uint64_t count = 0;
    uint64_t cursor = 0;
    bool used(uint64_t c) const { return bits[c / 8] >> (c % 8) & 1; }
    void mark(uint64_t first, uint64_t n) {
        for (uint64_t c = first; c < first + n; ++c) bits[c / 8] |= 1 << (c % 8);
    }
    // `n` contiguous free clusters from the cursor on.
    uint64_t allocate(uint64_t n) {
        uint64_t start = cursor, run = 0;
        for (uint64_t c = cursor; c < count; ++c) {
            if (used(c)) {
                run = 0;
                start = c + 1;
                continue;
            }
            if (++run == n) {
                mark(start, n);
                cursor = start + n;
                return start;
            }
        }
        errno = ENOSPC;
        fail("no room for " + std::to_string(n) + " clusters");
    }
};

// Where the bytes of an attribute's data lie, from its runs.
std::vector<ntfs_writer::Run> to_runs(const std::vector<tarn::DataRun>& runs) {
    std::vector<ntfs_writer::Run> out;
    for (const auto& r : runs) out.push_back({r.lcn, r.clusters});
    return out;
}

uint64_t disk_offset(const std::vector<ntfs_writer::Run>& runs, uint64_t at) {
    uint64_t vcn_byte = 0;
    for (const auto& r : runs) {
        const uint64_t bytes = r.clusters * kCluster;
        if (at < vcn_byte + bytes) return r.lcn * kCluster + (at - vcn_byte);
        vcn_byte += bytes;
    }
    errno = EINVAL;
    fail("offset outside the runs");
}

// A FILE record's attributes, read from the image with its fix-ups removed.
struct ReadRecord {
    Buffer bytes;
    std::vector<std::pair<uint32_t, Buffer>> attributes;  // type, whole attribute
};

ReadRecord read_record(const Image& image, uint64_t at) {
    ReadRecord r;
    r.bytes.resize(kRecord);
    image.read(at, r.bytes.data(), kRecord);
    if (!tarn::apply_fixups(r.bytes)) {
        errno = EINVAL;
        fail("record at " + std::to_string(at));
    }
    tarn::for_each_attribute(r.bytes, [&](uint32_t type, tarn::Bytes attr, uint32_t) {
        r.attributes.emplace_back(type, Buffer(attr.begin(), attr.end()));
    });
    return r;
}

// Index entries of a folder, sorted as NTFS collates file names (upper case first, then
// exact), each with the $FILE_NAME content as its key.
struct IndexKey {
    std::string sort_key;
    uint64_t reference = 0;
    Buffer key;
};

// Upper-cased units first (a name before its longer namesakes), then the exact units; the
// names of this tree are ASCII, where $UpCase only changes a to z.
std::string sort_key(const std::u16string& name) {
    std::string k;
    for (int exact = 0; exact < 2; ++exact) {
        for (char16_t c : name) {
            const char16_t u = (!exact && c >= 'a' && c <= 'z') ? c - 32 : c;
            k.push_back(static_cast<char>(u >> 8));
            k.push_back(static_cast<char>(u & 0xFF));
        }
        k.append(2, '\0');
    }
    return k;
}

struct IndexItem {
    const IndexKey* key;
    int64_t child = -1;  // the block holding the smaller keys
};

size_t entry_size(const IndexItem& item, bool with_child) {
    return ntfs_writer::align8(16 + item.key->key.size()) + (with_child ? 8 : 0);
}

void put_entry(Buffer& b, size_t at, const IndexItem& item, bool with_child) {
    const size_t length = entry_size(item, with_child);
    put64(b, at, item.key->reference);
    put16(b, at + 8, static_cast<uint16_t>(length));
    put16(b, at + 10, static_cast<uint16_t>(item.key->key.size()));
    put16(b, at + 12, with_child ? 1 : 0);
    std::copy(item.key->key.begin(), item.key->key.end(), b.begin() + at + 16);
    if (with_child) put64(b, at + length - 8, static_cast<uint64_t>(item.child));
}

// Writes entries and the end entry from `at`; returns the end.
size_t put_entries(Buffer& b, size_t at, const std::vector<IndexItem>& items, int64_t end_child,
                   bool with_children) {
    for (const IndexItem& item : items) {
        put_entry(b, at, item, with_children);
        at += entry_size(item, with_children);
    }
    const size_t end_length = with_children ? 24 : 16;
    put16(b, at + 8, static_cast<uint16_t>(end_length));
    put16(b, at + 12, with_children ? 3 : 2);
    if (with_children) put64(b, at + 16, static_cast<uint64_t>(end_child));
    return at + end_length;
}

// A folder's index: the root node's items and end child, and the blocks below it.
struct FolderIndex {
    std::vector<IndexItem> root_items;
    int64_t root_end_child = -1;
    bool large = false;
    std::vector<Buffer> blocks;
};

Buffer index_block(const std::vector<IndexItem>& items, int64_t end_child, bool with_children,
                   uint64_t vcn) {
    Buffer b(kIndexBlock, 0);
    std::memcpy(b.data(), "INDX", 4);
    put16(b, 4, 0x28);
    put16(b, 6, kIndexBlock / 512 + 1);
    put64(b, 16, vcn);
    const size_t header = 0x18, first = 0x40;
    const size_t end = put_entries(b, first, items, end_child, with_children);
    put32(b, header, first - header);
    put32(b, header + 4, static_cast<uint32_t>(end - header));
    put32(b, header + 8, kIndexBlock - header);
    b[header + 12] = with_children ? 1 : 0;
    return b;
}

void protect(Buffer& b) {
    const uint16_t usa_at = ntfs_writer::get16(b.data() + 4);
    ntfs_writer::protect_record(b, 1, usa_at, ntfs_writer::get16(b.data() + 6));
}

// Builds the B-tree bottom up: full blocks at each level, one key between two blocks going up
// with the lower block as its child, until a level fits in the root.
FolderIndex build_index(const std::vector<IndexKey>& keys, size_t root_small, size_t root_large) {
    FolderIndex index;
    std::vector<IndexItem> items;
    for (const IndexKey& k : keys) items.push_back({&k});
    size_t total = 16;
    for (const IndexItem& i : items) total += entry_size(i, false);
    if (total <= root_small) {
        index.root_items = std::move(items);
        return index;
    }
    index.large = true;
    bool children = false;
    int64_t last_child = -1;
    const size_t capacity = kIndexBlock - 0x40;
    for (;;) {
        const size_t end_size = children ? 24 : 16;
        size_t level = end_size;
        for (const IndexItem& i : items) level += entry_size(i, children);
        if (children && level <= root_large) break;
        std::vector<IndexItem> up, block;
        size_t used = end_size;
        for (size_t i = 0; i < items.size(); ++i) {
            const IndexItem& item = items[i];
            if (used + entry_size(item, children) > capacity) {
                // Close the block; the key after it goes up. The last key of all stays below,
                // so the last block is never empty.
                IndexItem separator = item;
                if (i + 1 == items.size()) {
                    separator = block.back();
                    block.pop_back();
                    --i;
                }
                const int64_t vcn = static_cast<int64_t>(index.blocks.size());
                index.blocks.push_back(
                    index_block(block, separator.child, children, static_cast<uint64_t>(vcn)));
                up.push_back({separator.key, vcn});
                block.clear();
                used = end_size;
                continue;
            }
            block.push_back(item);
            used += entry_size(item, children);
        }
        const int64_t vcn = static_cast<int64_t>(index.blocks.size());
        index.blocks.push_back(
            index_block(block, last_child, children, static_cast<uint64_t>(vcn)));
        items = std::move(up);
        last_child = vcn;
        children = true;
    }
    index.root_items = std::move(items);
    index.root_end_child = last_child;
    return index;
}

const std::u16string kI30 = u"$I30";

// The $INDEX_ROOT, and for a large index $INDEX_ALLOCATION and $BITMAP, of a folder whose
// blocks were written at `lcn`.
std::vector<Buffer> index_attributes(const FolderIndex& index, uint64_t lcn) {
    std::vector<Buffer> out;
    size_t size = 32;
    for (const IndexItem& i : index.root_items) size += entry_size(i, index.large);
    size += index.large ? 24 : 16;
    Buffer root(size, 0);
    put32(root, 0, 0x30);
    put32(root, 4, 1);  // collation of file names
    put32(root, 8, kIndexBlock);
    root[12] = kIndexBlock / kCluster;
    const size_t end = put_entries(root, 32, index.root_items, index.root_end_child, index.large);
    put32(root, 16, 16);
    put32(root, 20, static_cast<uint32_t>(end - 16));
    put32(root, 24, static_cast<uint32_t>(end - 16));
    root[28] = index.large ? 1 : 0;
    out.push_back(ntfs_writer::resident_attribute(0x90, root, kI30));
    if (index.large) {
        ntfs_writer::NonResident allocation;
        allocation.type = 0xA0;
        allocation.runs = {{static_cast<int64_t>(lcn), index.blocks.size()}};
        allocation.data_size = index.blocks.size() * kIndexBlock;
        allocation.cluster_bytes = kCluster;
        allocation.name = kI30;
        out.push_back(ntfs_writer::nonresident_attribute(allocation));
        Buffer bitmap(ntfs_writer::align8((index.blocks.size() + 7) / 8), 0);
        for (size_t i = 0; i < index.blocks.size(); ++i) bitmap[i / 8] |= 1 << (i % 8);
        out.push_back(ntfs_writer::resident_attribute(0xB0, bitmap, kI30));
    }
    return out;
}

Buffer name_key(uint64_t parent, const Node& n) {
    const uint64_t allocated = n.folder ? 0 : (n.size + kCluster - 1) / kCluster * kCluster;
    return ntfs_writer::file_name({.parent = parent,
                                   .name = ntfs_writer::utf16(n.name),
                                   .name_space = 1,
                                   .file_attributes = n.folder ? 0x10000000u : 0x20u,
                                   .filetime = kFiletime,
                                   .allocated_size = allocated,
                                   .data_size = n.folder ? 0 : n.size});
}

// Room for the root node's entries in a folder record holding `other` bytes of attributes.
size_t root_room(size_t other, bool large) {
    const size_t fixed = 56 + 8 + other + 24 + 8 + 32;  // header, end, $INDEX_ROOT headers
    const size_t large_extra = large ? 88 + 40 : 0;     // $INDEX_ALLOCATION and $BITMAP
    return kRecord - fixed - large_extra;
}

void make_tree_copy(const Tree& tree, const std::string& dir) {
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + dir);
    std::vector<std::string> paths(tree.nodes.size());
    for (size_t k = 0; k < tree.nodes.size(); ++k) {
        const Node& n = tree.nodes[k];
        const std::string& parent =
            n.parent_record == 5 ? dir : paths[n.parent_record - kFirstRecord];
        paths[k] = parent + "/" + n.name;
        if (n.folder) {
            if (::mkdir(paths[k].c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + paths[k]);
            continue;
        }
        int fd = ::open(paths[k].c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(n.size)) != 0) fail("create " + paths[k]);
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string image_path, tree_dir;
    uint64_t records = 1000000;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--tree" && i + 1 < argc) {
            tree_dir = argv[++i];
        } else if (image_path.empty()) {
            image_path = a;
        } else {
            records = std::strtoull(a.c_str(), nullptr, 10);
        }
    }
    if (image_path.empty() || records == 0) {
        std::fprintf(stderr, "usage: gen_ntfs_image IMAGE [RECORDS] [--tree DIR]\n");
        return 2;
    }
    const Tree tree = make_tree(records);
    const uint64_t mft_records = (kFirstRecord + tree.nodes.size() + 63) / 64 * 64;
    // The $MFT, about 120 bytes of index per name, and room to spare.
    const uint64_t volume_bytes =
        std::max<uint64_t>(256ull << 20, (mft_records * kRecord + tree.nodes.size() * 160) * 2) /
        kCluster * kCluster;
    {
        int fd = ::open(image_path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(volume_bytes)) != 0) fail("create image");
        ::close(fd);
    }
    if (!ntfs_writer::format_with_mkntfs(image_path, kCluster)) {
        errno = EIO;
        fail("mkntfs " + image_path);
    }
    Image image{::open(image_path.c_str(), O_RDWR | O_CLOEXEC)};
    if (image.fd < 0) fail("open image");

    Buffer boot(512);
    image.read(0, boot.data(), 512);
    const uint64_t mft_lcn = ntfs_writer::get64(boot.data() + 0x30);
    const uint64_t mirror_lcn = ntfs_writer::get64(boot.data() + 0x38);
    if (ntfs_writer::get16(boot.data() + 0x0B) * boot[0x0D] != kCluster) {
        errno = EINVAL;
        fail("unexpected cluster size");
    }

    // What mkntfs wrote: record 0 with the $MFT's first run, the cluster bitmap of record 6, the
    // root folder and the names of the system files in it.
    ReadRecord record0 = read_record(image, mft_lcn * kCluster);
    std::vector<ntfs_writer::Run> mft_runs;
    for (auto& [type, attr] : record0.attributes) {
        if (type == 0x80) mft_runs = to_runs(tarn::decode_data_runs(attr));
    }
    if (mft_runs.size() != 1) {
        errno = EINVAL;
        fail("unexpected $MFT runs");
    }
    ReadRecord bitmap_record = read_record(image, disk_offset(mft_runs, 6 * kRecord));
    std::vector<ntfs_writer::Run> bitmap_runs;
    uint64_t bitmap_bytes = 0;
    for (auto& [type, attr] : bitmap_record.attributes) {
        if (type == 0x80) {
            bitmap_runs = to_runs(tarn::decode_data_runs(attr));
            bitmap_bytes = tarn::nonresident_data_size(attr);
        }
    }
    Clusters clusters;
    clusters.count = volume_bytes / kCluster;
    clusters.bits.resize(bitmap_bytes);
    for (uint64_t at = 0; at < bitmap_bytes; at += kCluster) {
        image.read(disk_offset(bitmap_runs, at), clusters.bits.data() + at,
                   std::min(kCluster, bitmap_bytes - at));
    }
    std::vector<IndexKey> root_keys;
    for (uint64_t r = 0; r < 16; ++r) {
        ReadRecord rec = read_record(image, disk_offset(mft_runs, r * kRecord));
        if (!(ntfs_writer::get16(rec.bytes.data() + 22) & 1)) continue;
        for (auto& [type, attr] : rec.attributes) {
            if (type != 0x30) continue;
            tarn::Bytes content = tarn::resident_content(attr);
            if (tarn::reference_record(ntfs_writer::get64(content.data())) != 5) continue;
            std::u16string name(content[64], u'\0');
            std::memcpy(name.data(), content.data() + 66, 2 * name.size());
            root_keys.push_back(
                {sort_key(name),
                 ntfs_writer::reference(r, ntfs_writer::get16(rec.bytes.data() + 16)),
                 Buffer(content.begin(), content.end())});
        }
    }
    ReadRecord root = read_record(image, disk_offset(mft_runs, 5 * kRecord));

    // The $MFT grows from its first run in chunks of 128 MiB with one cluster between them, so
    // that it has several runs as a used volume's $MFT does.
    const uint64_t mft_clusters = mft_records * kRecord / kCluster;
    uint64_t missing = mft_clusters - mft_runs[0].clusters;
    clusters.cursor = mft_runs[0].lcn + mft_runs[0].clusters;
    while (missing > 0) {
        const uint64_t n = std::min<uint64_t>(missing, 32768);
        const uint64_t lcn = clusters.allocate(n);
        if (static_cast<int64_t>(lcn) ==
            mft_runs.back().lcn + static_cast<int64_t>(mft_runs.back().clusters)) {
            mft_runs.back().clusters += n;
        } else {
            mft_runs.push_back({static_cast<int64_t>(lcn), n});
        }
        missing -= n;
        clusters.cursor += 1;
    }
    // The $MFT's bitmap: mkntfs's bits for the system records, then every record of the tree.
    Buffer mft_bitmap(ntfs_writer::align8((mft_records + 7) / 8), 0);
    {
        Buffer old(8);
        for (auto& [type, attr] : record0.attributes) {
            if (type != 0xB0) continue;
            if (tarn::attribute_is_resident(attr)) {
                tarn::Bytes c = tarn::resident_content(attr);
                std::copy_n(c.begin(), std::min<size_t>(c.size(), 8), old.begin());
            } else if (auto runs = tarn::decode_data_runs(attr); !runs.empty()) {
                image.read(runs[0].lcn * kCluster, old.data(), 8);
            }
        }
        std::copy(old.begin(), old.end(), mft_bitmap.begin());
        for (uint64_t r = kFirstRecord; r < kFirstRecord + tree.nodes.size(); ++r) {
            mft_bitmap[r / 8] |= 1 << (r % 8);
        }
    }
    const uint64_t mft_bitmap_clusters = (mft_bitmap.size() + kCluster - 1) / kCluster;
    const uint64_t mft_bitmap_lcn = clusters.allocate(mft_bitmap_clusters);
    image.write(mft_bitmap_lcn * kCluster, mft_bitmap.data(), mft_bitmap.size());

    // Records in record order, written a contiguous stretch at a time.
    Buffer pending;
    uint64_t pending_at = 0;
    auto flush = [&] {
        if (!pending.empty()) image.write(pending_at, pending.data(), pending.size());
        pending.clear();
    };
    auto write_record = [&](uint64_t number, Buffer bytes) {
        const uint64_t at = disk_offset(mft_runs, number * kRecord);
        if (pending.empty() || pending_at + pending.size() != at || pending.size() >= (16u << 20)) {
            flush();
            pending_at = at;
        }
        pending.insert(pending.end(), bytes.begin(), bytes.end());
    };

    // A folder's index goes to clusters of its own; the blocks are written at once.
    auto folder_attributes = [&](std::vector<IndexKey>& keys, size_t other) {
        std::sort(keys.begin(), keys.end(),
                  [](const IndexKey& a, const IndexKey& b) { return a.sort_key < b.sort_key; });
        FolderIndex index = build_index(keys, root_room(other, false), root_room(other, true));
        uint64_t lcn = 0;
        if (index.large) {
            lcn = clusters.allocate(index.blocks.size());
            for (size_t i = 0; i < index.blocks.size(); ++i) {
                protect(index.blocks[i]);
                image.write((lcn + i) * kCluster, index.blocks[i].data(), kIndexBlock);
            }
        }
        return index_attributes(index, lcn);
    };
    auto keys_of = [&](const std::vector<uint32_t>& children, uint64_t parent_ref) {
        std::vector<IndexKey> keys;
        keys.reserve(children.size());
        for (uint32_t c : children) {
            const Node& n = tree.nodes[c];
            const std::u16string name = ntfs_writer::utf16(n.name);
            keys.push_back({sort_key(name), ntfs_writer::reference(kFirstRecord + c, 1),
                            name_key(parent_ref, n)});
        }
        return keys;
    };

    for (size_t k = 0; k < tree.nodes.size(); ++k) {
        const Node& n = tree.nodes[k];
        const uint64_t number = kFirstRecord + k;
        const uint64_t parent_ref =
            ntfs_writer::reference(n.parent_record, n.parent_record == 5 ? 5 : 1);
        ntfs_writer::Record r;
        r.number = static_cast<uint32_t>(number);
        r.flags = n.folder ? 3 : 1;
        r.attributes.push_back(ntfs_writer::resident_attribute(
            0x10, ntfs_writer::standard_information(kFiletime, n.folder ? 0 : 0x20)));
        r.attributes.push_back(
            ntfs_writer::resident_attribute(0x30, name_key(parent_ref, n), {}, 0, 1));
        if (n.folder) {
            std::vector<IndexKey> keys = keys_of(n.children, ntfs_writer::reference(number, 1));
            const size_t other = r.attributes[0].size() + r.attributes[1].size();
            for (Buffer& a : folder_attributes(keys, other)) r.attributes.push_back(std::move(a));
        } else if (n.size < 512) {
            r.attributes.push_back(ntfs_writer::resident_attribute(0x80, Buffer(n.size, 0)));
        } else {
            ntfs_writer::NonResident data;
            data.runs = {{-1, (n.size + kCluster - 1) / kCluster}};
            data.data_size = n.size;
            data.cluster_bytes = kCluster;
            data.flags = 0x8000;
            r.attributes.push_back(ntfs_writer::nonresident_attribute(data));
        }
        write_record(number, ntfs_writer::build_record(r, kRecord));
    }
    flush();

    // The root folder: its own attributes, a new index over the system files and the tree.
    {
        std::vector<IndexKey> keys = keys_of(tree.top, ntfs_writer::reference(5, 5));
        keys.insert(keys.end(), root_keys.begin(), root_keys.end());
        ntfs_writer::Record r;
        r.number = 5;
        r.sequence = ntfs_writer::get16(root.bytes.data() + 16);
        r.link_count = ntfs_writer::get16(root.bytes.data() + 18);
        r.flags = 3;
        size_t other = 0;
        std::vector<Buffer> after;
        for (auto& [type, attr] : root.attributes) {
            if (type == 0x90 || type == 0xA0 || type == 0xB0) continue;
            (type < 0x90 ? r.attributes : after).push_back(attr);
            other += attr.size();
        }
        for (Buffer& a : folder_attributes(keys, other)) r.attributes.push_back(std::move(a));
        for (Buffer& a : after) r.attributes.push_back(std::move(a));
        Buffer bytes = ntfs_writer::build_record(r, kRecord);
        image.write(disk_offset(mft_runs, 5 * kRecord), bytes.data(), kRecord);
    }

    // Record 0 with the $MFT's runs and bitmap, in the $MFT and in its mirror.
    {
        ntfs_writer::Record r;
        r.number = 0;
        r.sequence = ntfs_writer::get16(record0.bytes.data() + 16);
        r.link_count = 1;
        for (auto& [type, attr] : record0.attributes) {
            if (type == 0x10 || type == 0x30) r.attributes.push_back(attr);
        }
        ntfs_writer::NonResident data;
        data.runs = mft_runs;
        data.data_size = mft_records * kRecord;
        data.cluster_bytes = kCluster;
        r.attributes.push_back(ntfs_writer::nonresident_attribute(data));
        ntfs_writer::NonResident bitmap;
        bitmap.type = 0xB0;
        bitmap.runs = {{static_cast<int64_t>(mft_bitmap_lcn), mft_bitmap_clusters}};
        bitmap.data_size = mft_bitmap.size();
        bitmap.cluster_bytes = kCluster;
        r.attributes.push_back(ntfs_writer::nonresident_attribute(bitmap));
        Buffer bytes = ntfs_writer::build_record(r, kRecord);
        image.write(mft_lcn * kCluster, bytes.data(), kRecord);
        image.write(mirror_lcn * kCluster, bytes.data(), kRecord);
    }

    // The cluster bitmap with everything allocated above.
    for (uint64_t at = 0; at < bitmap_bytes; at += kCluster) {
        image.write(disk_offset(bitmap_runs, at), clusters.bits.data() + at,
                    std::min(kCluster, bitmap_bytes - at));
    }
    if (::fsync(image.fd) != 0) fail("sync image");
    ::close(image.fd);
    if (!tree_dir.empty()) make_tree_copy(tree, tree_dir);
    uint64_t folders = 0;
    for (const Node& n : tree.nodes) folders += n.folder;
    std::printf("%s: %zu records (%llu folders) in a $MFT of %llu MiB in %zu runs\n",
                image_path.c_str(), tree.nodes.size(), static_cast<unsigned long long>(folders),
                static_cast<unsigned long long>(mft_records * kRecord >> 20), mft_runs.size());
    return 0;
}
