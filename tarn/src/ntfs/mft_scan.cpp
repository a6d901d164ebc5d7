#include "ntfs/mft_scan.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include <oneapi/tbb/task_group.h>

#include "base/duration_text.h"
#include "base/named_pool.h"
#include "ntfs/fixups.h"
#include "ntfs/mft_layout.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/volume_reads.h"
#include "os/clock.h"
#include "os/env.h"
#include "os/print.h"
#include "table/table.h"

namespace tarn {
namespace {

constexpr int kReaderThreads = 3;

// A scan is taken for damaged, and the volume walked, when fewer than half of the records in
// use after the system files become entries and at least this many are missing: volumes with
// few files, whose in-use records are mostly $Extend's contents and reserved records, stay read.
constexpr uint64_t kMissingRecordsMargin = 64;

// All pieces joined: one row per record, the names in plan order.
struct MftRows {
    std::vector<MftRecordRow> records;
    std::string name_text;
    std::vector<MftNameRow> names;
    std::vector<MftExtensionRow> extensions;
    uint64_t extension_records = 0;
    uint64_t torn_folders = 0;
};

// Joins the pieces; false when the name text would outgrow the 32-bit name positions.
bool merge_pieces(std::vector<std::optional<MftPiece>>& pieces, uint64_t record_count,
                  MftRows& rows) {
    uint64_t text_bytes = 0, name_count = 0, extension_count = 0;
    for (const auto& piece : pieces) {
        text_bytes += piece->name_text.size();
        name_count += piece->names.size();
        extension_count += piece->extensions.size();
    }
    if (text_bytes >= (uint64_t{1} << 32)) return false;
    rows.records.assign(record_count, MftRecordRow{});
    rows.name_text.reserve(text_bytes);
    rows.names.reserve(name_count);
    rows.extensions.reserve(extension_count);
    for (auto& piece : pieces) {
        if (piece->first < record_count) {
            const uint64_t fit =
                std::min<uint64_t>(piece->records.size(), record_count - piece->first);
            std::copy_n(piece->records.begin(), fit, rows.records.begin() + piece->first);
        }
        const auto base = static_cast<uint32_t>(rows.name_text.size());
        rows.name_text.append(piece->name_text);
        for (MftNameRow name : piece->names) {
            name.name_start += base;
            name.name_end += base;
            rows.names.push_back(name);
        }
        rows.extensions.insert(rows.extensions.end(), piece->extensions.begin(),
                               piece->extensions.end());
        rows.extension_records += piece->extension_records;
        rows.torn_folders += piece->torn_folders;
        piece.reset();
    }
    return true;
}

bool row_is_folder_record(const MftRecordRow& row) {
    return (row.kind & (kRowInUse | kRowDirectory)) == (kRowInUse | kRowDirectory);
}

// Names of live records that name the root folder as their parent: by its sequence number or,
// when its record was damaged or another record was read in its place, by another.
struct RootChildren {
    uint64_t matching = 0;
    uint64_t other = 0;
};

// Adds the entries below `folder`, depth first from the root folder; false (nothing added)
// when they would not fit the table's 32-bit entry numbers and name offsets.
bool build_entries(Table& table, uint32_t folder, MftRows& rows, RootChildren& root_children) {
    const uint64_t n = rows.records.size();
    std::vector<MftRecordRow>& records = rows.records;
    for (const MftExtensionRow& x : rows.extensions) {
        if (x.base_record >= n) continue;
        MftRecordRow& base = records[x.base_record];
        if (!(base.kind & kRowInUse) || base.sequence != x.base_sequence) continue;
        if (x.has_size) base.size = x.size;
        if (x.reparse_tag & kReparseNameSurrogate) base.kind |= kRowNameSurrogate;
    }

    // The names that count: owner and parent both present with the sequence numbers named.
    std::vector<uint32_t> counted;
    uint64_t text_bytes = 0;
    for (size_t j = 0; j < rows.names.size(); ++j) {
        const MftNameRow& name = rows.names[j];
        if (name.record < kFirstUserRecord || name.record >= n) continue;
        const MftRecordRow& owner = records[name.record];
        if (!(owner.kind & kRowInUse) || owner.sequence != name.sequence) continue;
        const uint64_t parent = reference_record(name.parent_ref);
        if (parent >= n || !row_is_folder_record(records[parent]) ||
            records[parent].sequence != reference_sequence(name.parent_ref)) {
            root_children.other += parent == kRootRecord;
            continue;
        }
        root_children.matching += parent == kRootRecord;
        counted.push_back(static_cast<uint32_t>(j));
        text_bytes += name.name_end - name.name_start + 1;
    }
    if (counted.size() >= uint64_t{kNoEntry} - table.size() ||
        text_bytes + table.names.size() >= (uint64_t{1} << 32)) {
        return false;
    }

    // Child lists as one array with a start per record.
    std::vector<uint32_t> starts(n + 1, 0);
    for (uint32_t j : counted) ++starts[reference_record(rows.names[j].parent_ref) + 1];
    for (uint64_t r = 0; r < n; ++r) starts[r + 1] += starts[r];
    std::vector<uint32_t> children(counted.size());
    {
        std::vector<uint32_t> fill(starts.begin(), starts.end() - 1);
        for (uint32_t j : counted) children[fill[reference_record(rows.names[j].parent_ref)]++] = j;
    }
    counted = {};

    const size_t more = children.size();
    table.names.reserve(table.names.size() + text_bytes);
    table.folded.reserve(table.folded.size() + text_bytes);
    table.offsets.reserve(table.offsets.size() + more);
    table.parents.reserve(table.parents.size() + more);
    table.flags.reserve(table.flags.size() + more);
    table.sizes.reserve(table.sizes.size() + more);
    table.dates.reserve(table.dates.size() + more);
    table.refs.reserve(table.refs.size() + more);
    table.refs[folder] = make_reference(kRootRecord, records[kRootRecord].sequence);

    struct Pending {
        uint32_t name;
        uint32_t parent;
    };
    std::vector<Pending> stack;
    // Every child list is pushed at most once, so the stack never outgrows this and nothing
    // below allocates once the first entry is in.
    stack.reserve(children.size());
    std::vector<bool> visited(n, false);
    auto push_children = [&](uint64_t record, uint32_t parent) {
        for (uint32_t k = starts[record + 1]; k > starts[record]; --k) {
            stack.push_back(Pending{children[k - 1], parent});
        }
    };
    visited[kRootRecord] = true;
    push_children(kRootRecord, folder);
    const std::string_view text = rows.name_text;
    while (!stack.empty()) {
        const Pending item = stack.back();
        stack.pop_back();
        const MftNameRow& name = rows.names[item.name];
        const MftRecordRow& row = records[name.record];
        const bool is_folder = (row.kind & (kRowDirectory | kRowNameSurrogate)) == kRowDirectory;
        const uint32_t entry = table.push_entry(
            item.parent, text.substr(name.name_start, name.name_end - name.name_start),
            is_folder ? kFolder : 0, is_folder ? 0 : row.size, row.date);
        table.refs[entry] = make_reference(name.record, row.sequence);
        if (is_folder && !visited[name.record]) {
            visited[name.record] = true;
            push_children(name.record, entry);
        }
    }
    return true;
}

// The records in use after the system files that could each become an entry: by the bitmap,
// by their headers where the bitmap ends, without the extension records read.
uint64_t records_in_use(const MftLayout& layout, const MftRows& rows) {
    const uint64_t n = rows.records.size();
    const uint64_t bitmap_records = layout.bitmap ? layout.bitmap->size() * 8 : 0;
    static_assert(kFirstUserRecord % 8 == 0);
    uint64_t count = 0;
    for (uint64_t b = kFirstUserRecord / 8; b < bitmap_records / 8; ++b) {
        count += std::popcount((*layout.bitmap)[b]);
    }
    for (uint64_t r = std::max(kFirstUserRecord, bitmap_records); r < n; ++r) {
        count += (rows.records[r].kind & kRowInUse) != 0;
    }
    return count > rows.extension_records ? count - rows.extension_records : 0;
}

// Takes back the entries from `first` on, as if they had never been pushed.
void drop_entries_from(Table& table, uint32_t first) {
    const uint32_t text_end = table.offsets[first];
    table.names.resize(text_end);
    table.folded.resize(text_end);
    table.offsets.resize(uint64_t{first} + 1);
    table.parents.resize(first);
    table.flags.resize(first);
    table.sizes.resize(first);
    table.dates.resize(first);
    table.refs.resize(first);
}

// The tree below a root, or why the root is walked instead; `verbose` prints the two lines.
os::Result<void> scan_volume(Table& table, uint32_t folder, const VolumeOpener& opener,
                             bool verbose) {
    const std::string root(table.name(folder));
    auto walk_because = [&](std::string reason) -> os::Result<void> {
        return std::unexpected(
            os::Error::invalid_data(std::move(reason)).with_context("reading the $MFT of", root));
    };
    VolumeHandle volume = opener(root);
    if (!volume) return walk_because("the volume cannot be opened");
    std::optional<VolumeData> data = query_volume_data(*volume);
    if (!data) return walk_because("the volume's geometry cannot be read");
    const uint64_t record_bytes = data->bytes_per_record;
    const uint64_t cluster_bytes = data->bytes_per_cluster;

    const os::Instant t0 = os::now();
    std::optional<MftLayout> layout = read_mft_layout(*volume, *data);
    if (!layout) return walk_because("record 0 does not describe the $MFT");
    const uint64_t n = layout->record_count;
    const std::vector<MftPieceRange> plan = plan_mft_pieces(*layout, record_bytes);

    auto pool = NamedPool::create("mft-", kReaderThreads);
    if (!pool) return walk_because("cannot start the $MFT readers: " + pool.error());
    const os::Instant t1 = os::now();
    std::vector<std::optional<MftPiece>> pieces =
        scan_mft_piece_part(root, plan, layout->runs, record_bytes, cluster_bytes, opener, **pool);
    pool->reset();
    if (verbose) {
        uint64_t read = 0;
        for (const MftPieceRange& p : plan) read += p.end - p.first;
        os::print_err("$MFT: " + std::to_string(n) + " records, " + std::to_string(read) +
                      " read (" + std::to_string(read * record_bytes / 1048576) + " MB) in " +
                      std::to_string(plan.size()) + " pieces, " + elapsed_text(t1) + "\n");
    }
    for (const auto& piece : pieces) {
        if (!piece) return walk_because("a piece of the $MFT cannot be read");
    }

    const os::Instant t2 = os::now();
    MftRows rows;
    if (!merge_pieces(pieces, n, rows)) return walk_because("the names are too many to hold");
    pieces = {};
    // A root folder that cannot be read would leave the drive empty for good: walk instead.
    if (n <= kRootRecord || !row_is_folder_record(rows.records[kRootRecord])) {
        return walk_because("the root folder's record is not usable");
    }
    const uint32_t before = table.size();
    const uint64_t root_reference = table.refs[folder];
    RootChildren root_children;
    if (!build_entries(table, folder, rows, root_children)) {
        return walk_because("the entries would not fit the index");
    }
    // A damaged $MFT can read as an almost empty volume: runs that miss most records, another
    // record read as the root's, a root whose sequence number changed. That is no volume to
    // keep until its next whole read: walk it.
    const uint64_t built = table.size() - before;
    const uint64_t in_use = records_in_use(*layout, rows);
    const bool too_few = 2 * built < in_use && in_use - built >= kMissingRecordsMargin;
    if (too_few || root_children.other > root_children.matching) {
        drop_entries_from(table, before);
        table.refs[folder] = root_reference;
        const std::string reason =
            too_few ? "$MFT gave " + std::to_string(built) + " entries for " +
                          std::to_string(in_use) + " records in use"
                    : std::string("more records name the root by another sequence number");
        if (verbose) os::print_err(root + ": " + reason + ", the volume is walked instead\n");
        return walk_because(reason);
    }
    table.children.reset();
    table.unreadable += rows.torn_folders;
    if (verbose) {
        const uint64_t mib = data->mft_valid_data_length > 0
                                 ? static_cast<uint64_t>(data->mft_valid_data_length) / 1048576
                                 : 0;
        os::print_err(root + ": $MFT " + std::to_string(mib) + " MB read and parsed in " +
                      duration_text(std::max<os::Duration>(t2 - t0, os::Duration{}), 2) + ", " +
                      std::to_string(table.size() - before) + " entries built in " +
                      elapsed_text(t2) + "\n");
    }
    return {};
}

}  // namespace

namespace {

// A record whose fix-ups failed that still says, in its first sector, that it is the base
// record of a folder in use.
bool is_torn_folder(Bytes record) {
    if (record.size() < kRecordBaseReference + 8) return false;
    const uint8_t* r = record.data();
    const uint16_t flags = load_u16(r + kRecordFlags);
    return load_u32(r) == kFileMagic && (flags & kRecordInUse) && (flags & kRecordDirectory) &&
           load_u64(r + kRecordBaseReference) == 0;
}

}  // namespace

MftPiece parse_mft_piece(uint64_t first, MutableBytes records, uint64_t bytes_per_record) {
    MftPiece piece;
    piece.first = first;
    const uint64_t count = records.size() / bytes_per_record;
    piece.records.resize(count);
    piece.names.reserve(count);
    piece.name_text.reserve(count * 16);
    for (uint64_t k = 0; k < count; ++k) {
        MutableBytes record = records.subspan(k * bytes_per_record, bytes_per_record);
        if (!apply_fixups(record)) {
            piece.torn_folders += first + k >= kFirstUserRecord && is_torn_folder(record);
            continue;
        }
        const uint8_t* r = record.data();
        const uint16_t flags = load_u16(r + kRecordFlags);
        if (!(flags & kRecordInUse)) continue;
        const uint64_t base = load_u64(r + kRecordBaseReference);
        RecordSummary summary;
        if (base != 0) {
            ++piece.extension_records;
            // An extension record's names belong to its base record; one that names a record
            // beyond 32 bits cannot belong to this $MFT.
            if (reference_record(base) >= (uint64_t{1} << 32)) continue;
            const auto base_record = static_cast<uint32_t>(base);
            const uint16_t base_sequence = reference_sequence(base);
            scan_record_attributes(record, summary, piece.name_text, piece.names, base_record,
                                   base_sequence);
            if (summary.size || summary.reparse_tag != 0) {
                piece.extensions.push_back(MftExtensionRow{summary.size.has_value(),
                                                           summary.size.value_or(0), base_record,
                                                           base_sequence, summary.reparse_tag});
            }
            continue;
        }
        const uint16_t sequence = load_u16(r + kRecordSequence);
        scan_record_attributes(record, summary, piece.name_text, piece.names,
                               static_cast<uint32_t>(first + k), sequence);
        uint8_t kind = kRowInUse;
        if (flags & kRecordDirectory) kind |= kRowDirectory;
        if (summary.reparse_tag & kReparseNameSurrogate) kind |= kRowNameSurrogate;
        piece.records[k] = MftRecordRow{summary.date, summary.size.value_or(0), sequence, kind};
    }
    return piece;
}

std::vector<std::optional<MftPiece>> scan_mft_piece_part(
    std::string_view root, const std::vector<MftPieceRange>& pieces,
    const std::vector<DataRun>& runs, uint64_t bytes_per_record, uint64_t bytes_per_cluster,
    const VolumeOpener& opener, NamedPool& pool) {
    std::vector<std::optional<MftPiece>> results(pieces.size());
    std::atomic<size_t> next{0};
    const size_t tasks = std::min<size_t>(kReaderThreads, pieces.size());
    auto task = [&] {
        VolumeHandle volume = opener(root);
        AlignedBuffer buffer;
        for (;;) {
            const size_t k = next.fetch_add(1);
            if (k >= pieces.size()) break;
            if (!volume) continue;
            const MftPieceRange& piece = pieces[k];
            const uint64_t bytes = (piece.end - piece.first) * bytes_per_record;
            if (buffer.size() < bytes) buffer = AlignedBuffer(bytes);
            MutableBytes area = buffer.bytes().first(bytes);
            if (!read_through_runs(*volume, runs, bytes_per_cluster, piece.first * bytes_per_record,
                                   area, RunReadRules{.direct = true})) {
                continue;
            }
            results[k] = parse_mft_piece(piece.first, area, bytes_per_record);
        }
    };
    pool.execute([&] {
        oneapi::tbb::task_group group;
        for (size_t t = 0; t < tasks; ++t) group.run(task);
        group.wait();
    });
    return results;
}

os::Result<void> fill_from_mft(Table& table, uint32_t folder, bool verbose,
                               const VolumeOpener& opener) {
    table.check_entry(folder);
    if (table.parents[folder] != kNoEntry) {
        return std::unexpected(os::Error::invalid_data("not the root of a volume")
                                   .with_context("reading the $MFT of", table.entry_path(folder)));
    }
    try {
        return scan_volume(table, folder, opener, verbose);
    } catch (const std::bad_alloc&) {
        // Sizes claimed by a damaged disk that memory cannot hold: walk instead.
        return std::unexpected(os::Error::invalid_data("the sizes it claims do not fit in memory")
                                   .with_context("reading the $MFT of", table.entry_path(folder)));
    }
}

}  // namespace tarn
