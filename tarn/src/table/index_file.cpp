#include "table/index_file.h"

#include <emmintrin.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "base/data_folder.h"
#include "base/duration_text.h"
#include "base/utf8.h"
#include "os/env.h"
#include "os/file.h"
#include "os/print.h"
#include "os/process.h"
#include "table/root_identities.h"

namespace tarn {

static_assert(std::endian::native == std::endian::little, "the index file is little-endian");

namespace {

constexpr size_t kWriteBuffer = 1 << 20;
std::atomic<uint64_t> g_compactions{0};

os::Error damaged(const char* what) {
    return os::Error::invalid_data(std::string("damaged index file: ") + what);
}

// One column's bytes: where they lie in the file and where they go in memory.
struct Segment {
    char* dest;
    uint64_t offset;
    size_t length;
};

// Runs fn(part) for parts 0 to count - 1 on threads of their own (the last on the caller's);
// a part whose thread cannot start runs on the caller's thread.
template <class F>
void run_parts(unsigned count, F fn) {
    std::vector<std::thread> threads;
    std::vector<unsigned> inline_parts;
    for (unsigned part = 0; part + 1 < count; ++part) {
        try {
            threads.emplace_back(fn, part);
        } catch (const std::system_error&) {
            inline_parts.push_back(part);
        }
    }
    for (unsigned part : inline_parts) fn(part);
    if (count > 0) fn(count - 1);
    for (auto& t : threads) t.join();
}

// How many threads share a pass over `bytes` bytes: page faults and copies of a large index
// go faster on several cores; a small one is not worth a thread.
unsigned parts_for(uint64_t bytes) {
    constexpr uint64_t kPerPart = 4ull << 20;
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::clamp<uint64_t>(bytes / kPerPart, 1, std::min(hw, 8u)));
}

// Where the loader's bytes come from: the file (the columns read in parallel, each straight
// into its place) or memory.
struct FileSource {
    os::File& file;
    uint64_t position = 0;

    os::Result<void> read(void* data, size_t n) {
        auto r = file.read_exact_at(data, n, position);
        if (r) position += n;
        return r;
    }
    os::Result<void> read_segments(const std::vector<Segment>& segments) {
        uint64_t total = 0;
        for (const Segment& s : segments) total += s.length;
        const unsigned parts = parts_for(total);
        std::vector<os::Result<void>> results(parts);
        // Part p reads bytes [p * total / parts, (p + 1) * total / parts) of the columns.
        run_parts(parts, [&](unsigned p) {
            uint64_t from = total * p / parts, to = total * (p + 1) / parts, at = 0;
            for (const Segment& s : segments) {
                uint64_t lo = std::max(from, at), hi = std::min(to, at + s.length);
                if (lo < hi) {
                    auto r = file.read_exact_at(s.dest + (lo - at), hi - lo, s.offset + (lo - at));
                    if (!r) {
                        results[p] = r;
                        return;
                    }
                }
                at += s.length;
            }
        });
        for (auto& r : results) {
            if (!r) return r;
        }
        return {};
    }
};

struct MemorySource {
    std::string_view bytes;
    uint64_t position = 0;

    os::Result<void> read(void* data, size_t n) {
        if (n > 0) std::memcpy(data, bytes.data() + position, n);
        position += n;
        return {};
    }
    os::Result<void> read_segments(const std::vector<Segment>& segments) {
        for (const Segment& s : segments) {
            if (s.length > 0) std::memcpy(s.dest, bytes.data() + s.offset, s.length);
        }
        return {};
    }
};

// Reads little-endian fields, keeping count of what is left so that no count read from the
// file can make the loader reserve more than the file holds.
template <class Source>
class Reader {
  public:
    Reader(Source& source, uint64_t size) : source_(source), left_(size) {}

    os::Result<void> read(void* data, size_t n) {
        if (n > left_) return std::unexpected(os::Error::end_of_file());
        auto r = source_.read(data, n);
        if (r) left_ -= n;
        return r;
    }
    os::Result<uint64_t> u64() {
        uint64_t v = 0;
        if (auto r = read(&v, 8); !r) return std::unexpected(r.error());
        return v;
    }
    uint64_t left() const { return left_; }

  private:
    Source& source_;
    uint64_t left_;
};

template <class In>
os::Result<std::string> read_text(In& in) {
    auto len = in.u64();
    if (!len) return std::unexpected(len.error());
    if (*len > in.left()) return std::unexpected(os::Error::end_of_file());
    std::string s(*len, '\0');
    if (auto r = in.read(s.data(), s.size()); !r) return std::unexpected(r.error());
    if (!valid_utf8(s)) return std::unexpected(os::Error::invalid_data("bad text in index file"));
    return s;
}

// The bytes b of a range with (b & mask) == value, sixteen at a time: each compare adds one to a
// byte's count, summed before any count can overflow.
size_t count_bytes(const char* bytes, size_t size, uint8_t mask, uint8_t value) {
    size_t count = 0, i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i masks = _mm_set1_epi8(static_cast<char>(mask));
    const __m128i values = _mm_set1_epi8(static_cast<char>(value));
    while (i + 16 <= size) {
        const size_t rounds = std::min<size_t>((size - i) / 16, 255);
        __m128i counts = _mm_setzero_si128();
        for (size_t r = 0; r < rounds; ++r, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_and_si128(v, masks), values));
        }
        const __m128i sums = _mm_sad_epu8(counts, zero);
        count += static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
    for (; i < size; ++i) count += (static_cast<uint8_t>(bytes[i]) & mask) == value;
    return count;
}

__m128i load4(const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Flipping the top bit makes the signed 32-bit compare an unsigned one.
const __m128i kFlip = _mm_set1_epi32(static_cast<int>(0x80000000u));

// parents[i] is kNoEntry or below i for every i in [from, to), four at a time.
bool parents_below(NumberColumn<uint32_t> parents, uint64_t from, uint64_t to) {
    const __m128i none = _mm_set1_epi32(-1);
    __m128i index = _mm_xor_si128(
        _mm_add_epi32(_mm_set1_epi32(static_cast<int>(from)), _mm_set_epi32(3, 2, 1, 0)), kFlip);
    __m128i bad = _mm_setzero_si128();
    uint64_t i = from;
    for (; i + 4 <= to; i += 4) {
        const __m128i p = load4(parents.at(i));
        const __m128i ok =
            _mm_or_si128(_mm_cmpeq_epi32(p, none), _mm_cmpgt_epi32(index, _mm_xor_si128(p, kFlip)));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi32(ok, _mm_setzero_si128()));
        index = _mm_add_epi32(index, _mm_set1_epi32(4));
    }
    bool below = _mm_movemask_epi8(bad) == 0;
    for (; i < to; ++i) below &= parents[i] == kNoEntry || parents[i] < i;
    return below;
}

// The entries checked as one piece of work, by whichever thread: a file's verdict is the fault
// of its first failing block, however the blocks are shared out.
constexpr uint64_t kCheckBlock = 16384;

// One block's checks: offsets rise, every name ends in the 0 byte at offsets[i + 1] - 1 and
// holds no other, parents lie below their entries. Counts the block's dead entries.
const char* check_block(const TableView& t, uint64_t l, uint64_t block, uint64_t& dead) {
    const uint64_t n = t.size();
    const uint64_t from = block * kCheckBlock, to = std::min(n, from + kCheckBlock);
    if (from == to) return nullptr;
    // The block's offsets are checked, and its names found, in a copy: a mapped file can be
    // written over by another program while it is checked, the copy cannot.
    thread_local std::vector<uint32_t> copy;
    copy.resize(to - from + 1);
    std::memcpy(copy.data(), t.offsets.at(from), 4 * copy.size());
    const uint32_t* offsets = copy.data();  // offsets[i] is entry from + i's
    if (!offsets_rise(NumberColumn<uint32_t>(offsets, copy.size()), 0, to - from)) {
        return "offsets do not rise";
    }
    // The other blocks' offsets are not known to rise yet: this block's names must lie within
    // the column before they are read.
    if (offsets[to - from] > l) return "offsets do not rise";
    // With every terminator in place, one 0 byte per name in a range means there are no others.
    // Counted a little at a time, so that the terminators are looked at while the names are in
    // the cache.
    constexpr uint64_t kStep = 1024;
    for (uint64_t lo = 0; lo < to - from; lo += kStep) {
        const uint64_t hi = std::min(to - from, lo + kStep);
        const uint32_t start = offsets[lo], end = offsets[hi];
        for (const std::string_view column : {t.names, t.folded}) {
            const char* bytes = column.data();
            const size_t zeros = count_bytes(bytes + start, end - start, 0xFF, 0);
            bool ends_ok = true;
            for (uint64_t i = lo; i < hi; ++i) ends_ok &= bytes[offsets[i + 1] - 1] == '\0';
            if (!ends_ok || zeros != hi - lo) return "a name lacks its 0 byte";
        }
    }
    if (!parents_below(t.parents, from, to)) return "a parent is not below its entry";
    dead = count_bytes(reinterpret_cast<const char*>(t.flags) + from, to - from, kDead, kDead);
    return nullptr;
}

// Checks every block, `run(parts, part)` spreading parts over threads, and gives the number of
// dead entries: a wrong count in the header is mended, not refused, since the flags are what
// readers look at.
template <class Run>
os::Result<uint64_t> check_columns(const TableView& t, uint64_t l, unsigned parts, Run run) {
    const uint64_t n = t.size();
    if (t.offsets[0] != 0) return std::unexpected(damaged("first name offset is not 0"));
    if (t.offsets[n] != l) {
        return std::unexpected(damaged("offsets do not end at the names' length"));
    }
    const uint64_t blocks = (n + kCheckBlock - 1) / kCheckBlock;
    std::vector<const char*> faults(blocks, nullptr);
    std::vector<uint64_t> dead(blocks, 0);
    parts = static_cast<unsigned>(std::clamp<uint64_t>(parts, 1, std::max<uint64_t>(blocks, 1)));
    run(parts, [&](unsigned p) {
        // A part stops at its first fault: later blocks cannot change the verdict.
        for (uint64_t b = blocks * p / parts; b < blocks * (p + 1) / parts; ++b) {
            faults[b] = check_block(t, l, b, dead[b]);
            if (faults[b] != nullptr) return;
        }
    });
    uint64_t total_dead = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
        if (faults[b] != nullptr) return std::unexpected(damaged(faults[b]));
        total_dead += dead[b];
    }
    return total_dead;
}

// Every record kept names a live root entry of its own: the change tracker and the re-reads take
// a record's entry for its root's whole subtree.
os::Result<std::vector<RootRecord>> named_roots(const TableView& t, std::vector<RootRecord> roots) {
    std::vector<RootRecord> kept;
    std::vector<uint32_t> named;
    named.reserve(roots.size());
    for (auto& rec : roots) {
        // A compaction writes all ones for a root whose entry died: that root is gone, as is
        // one whose entry is dead.
        if (rec.root_entry == kNoEntry) continue;
        if (rec.root_entry >= t.size()) {
            return std::unexpected(damaged("a root record names no entry"));
        }
        if (t.parents[rec.root_entry] != kNoEntry) {
            return std::unexpected(damaged("a root record names an entry that is no root"));
        }
        if (t.flags[rec.root_entry] & kDead) continue;
        named.push_back(rec.root_entry);
        kept.push_back(std::move(rec));
    }
    std::sort(named.begin(), named.end());
    if (std::adjacent_find(named.begin(), named.end()) != named.end()) {
        return std::unexpected(damaged("two root records name the same entry"));
    }
    return kept;
}

}  // namespace

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind(kSeparator);
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string join_path(const std::string& base, const std::string& part) {
    if (base.empty()) return part;
    if (base.back() == kSeparator) return base + part;
    return base + kSeparator + part;
}

std::string index_path(const std::optional<std::string>& tarn_index, const DataFolderEnv& env) {
    if (tarn_index) return *tarn_index;
    return join_path(data_folder(env), "index.tarn");
}

std::string side_file_path(const std::string& index_file) {
    size_t slash = index_file.rfind(kSeparator);
    size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = index_file.rfind('.');
    if (dot != std::string::npos && dot > name_start) return index_file.substr(0, dot) + ".tmp";
    return index_file + ".tmp";
}

namespace {

// What the file's start says: the counts, the root records, and where the columns begin.
struct Header {
    uint64_t n = 0;
    uint64_t l = 0;
    uint64_t dead = 0;
    std::vector<RootRecord> roots;
    uint64_t columns_at = 0;
};

template <class Source>
os::Result<Header> read_header(Source& source, uint64_t size) {
    Reader<Source> in(source, size);
    char magic[8] = {};
    if (auto r = in.read(magic, 8); !r) return std::unexpected(r.error());
    if (std::memcmp(magic, kIndexMagic, 8) != 0) {
        return std::unexpected(os::Error::invalid_data("not an index file of this version"));
    }
    uint64_t counts[4];
    for (auto& c : counts) {
        auto v = in.u64();
        if (!v) return std::unexpected(v.error());
        c = *v;
    }
    Header h;
    h.n = counts[0];
    h.l = counts[1];
    h.dead = counts[2];
    const uint64_t r_count = counts[3];
    // Each root record takes at least 32 bytes; entry numbers and name offsets are 32-bit.
    if (r_count > in.left() / 32)
        return std::unexpected(damaged("more root records than the file holds"));
    if (h.n >= kNoEntry || h.l > 0xFFFFFFFFull) {
        return std::unexpected(damaged("counts out of range"));
    }
    h.roots.reserve(r_count);
    for (uint64_t i = 0; i < r_count; ++i) {
        RootRecord rec;
        auto entry = in.u64();
        if (!entry) return std::unexpected(entry.error());
        auto usn = in.u64();
        if (!usn) return std::unexpected(usn.error());
        auto fs = read_text(in);
        if (!fs) return std::unexpected(fs.error());
        auto jid = read_text(in);
        if (!jid) return std::unexpected(jid.error());
        rec.root_entry = static_cast<uint32_t>(*entry);
        rec.next_usn = *usn;
        rec.file_system = std::move(*fs);
        rec.journal_id = std::move(*jid);
        h.roots.push_back(std::move(rec));
    }
    // 2L name bytes, then 4(N+1) + 4N + N + 8N + 8N + 8N column bytes.
    if (in.left() < 2 * h.l + 33 * h.n + 4) {
        return std::unexpected(damaged("the columns are larger than the file"));
    }
    h.columns_at = source.position;
    return h;
}

// Where each column starts in the file, from the header.
struct ColumnPlaces {
    uint64_t names, folded, offsets, parents, flags, sizes, dates, refs;
};

ColumnPlaces column_places(const Header& h) {
    ColumnPlaces c{};
    c.names = h.columns_at;
    c.folded = c.names + h.l;
    c.offsets = c.folded + h.l;
    c.parents = c.offsets + 4 * (h.n + 1);
    c.flags = c.parents + 4 * h.n;
    c.sizes = c.flags + h.n;
    c.dates = c.sizes + 8 * h.n;
    c.refs = c.dates + 8 * h.n;
    return c;
}

// The copying loader's threads: page faults and copies of a large index go faster on several.
auto run_on_threads = [](unsigned parts, const auto& part) { run_parts(parts, part); };

template <class Source>
os::Result<Table> parse_index(Source& source, uint64_t size) {
    auto header = read_header(source, size);
    if (!header) return std::unexpected(header.error());
    const uint64_t n = header->n, l = header->l;
    Table t;
    // Every column is sized without being zeroed and then read straight into its place.
    auto size_text = [](std::string& column, uint64_t bytes) {
        // The callback's size argument is the capacity in GCC 12: return the size asked for.
        column.resize_and_overwrite(bytes, [bytes](char*, size_t) { return bytes; });
    };
    size_text(t.names, l);
    size_text(t.folded, l);
    t.offsets.resize(n + 1);
    std::apply([n](auto&... column) { (column.resize(n), ...); }, t.entry_columns());
    const ColumnPlaces at = column_places(*header);
    const std::vector<Segment> segments = {
        {t.names.data(), at.names, l},
        {t.folded.data(), at.folded, l},
        {reinterpret_cast<char*>(t.offsets.data()), at.offsets, 4 * (n + 1)},
        {reinterpret_cast<char*>(t.parents.data()), at.parents, 4 * n},
        {reinterpret_cast<char*>(t.flags.data()), at.flags, n},
        {reinterpret_cast<char*>(t.sizes.data()), at.sizes, 8 * n},
        {reinterpret_cast<char*>(t.dates.data()), at.dates, 8 * n},
        {reinterpret_cast<char*>(t.refs.data()), at.refs, 8 * n},
    };
    if (auto r = source.read_segments(segments); !r) return std::unexpected(r.error());
    auto dead = check_columns(t, l, parts_for(2 * l + 9 * n), run_on_threads);
    if (!dead) return std::unexpected(dead.error());
    t.dead = *dead;
    auto roots = named_roots(t, std::move(header->roots));
    if (!roots) return std::unexpected(roots.error());
    t.root_records = std::move(*roots);
    return t;
}

}  // namespace

os::Result<Table> load_index(const std::string& path) {
    auto file = os::File::open_regular(path);
    if (!file) return std::unexpected(file.error());
    auto file_size = file->size();
    if (!file_size) return std::unexpected(file_size.error());
    FileSource source{*file};
    auto table = parse_index(source, *file_size);
    // Identities written for another index file (a save cut off between its two files) are
    // not this one's: its roots are known by what is mounted at first sight.
    if (table) {
        if (auto stamp = index_file_stamp(*file, *file_size)) {
            load_root_identities_or_report(*table, path, *stamp);
        }
    }
    return table;
}

os::Result<Table> load_index_bytes(std::string_view bytes) {
    MemorySource source{bytes};
    return parse_index(source, bytes.size());
}

os::Result<IndexImage> IndexImage::open(std::string_view bytes) {
    MemorySource source{bytes};
    auto header = read_header(source, bytes.size());
    if (!header) return std::unexpected(header.error());
    IndexImage image;
    image.bytes_ = bytes;
    image.entries_ = static_cast<uint32_t>(header->n);
    image.names_length_ = header->l;
    image.columns_at_ = header->columns_at;
    image.roots_ = std::move(header->roots);
    return image;
}

TableView IndexImage::columns() const {
    Header h;
    h.n = entries_;
    h.l = names_length_;
    h.columns_at = columns_at_;
    const ColumnPlaces at = column_places(h);
    const char* base = bytes_.data();
    const uint64_t n = entries_;
    TableView v;
    v.names = bytes_.substr(at.names, names_length_);
    v.folded = bytes_.substr(at.folded, names_length_);
    v.offsets = NumberColumn<uint32_t>(base + at.offsets, n + 1);
    v.parents = NumberColumn<uint32_t>(base + at.parents, n);
    v.flags = reinterpret_cast<const uint8_t*>(base + at.flags);
    v.sizes = NumberColumn<uint64_t>(base + at.sizes, n);
    v.dates = NumberColumn<int64_t>(base + at.dates, n);
    v.refs = NumberColumn<uint64_t>(base + at.refs, n);
    v.root_records = roots_;
    v.dead = dead_;
    v.entries = entries_;
    return v;
}

os::Result<void> IndexImage::check(const PartRunner& given) {
    const TableView v = columns();
    const uint64_t blocks = (uint64_t{entries_} + kCheckBlock - 1) / kCheckBlock;
    // One part per block, in the current task arena; up to kSerialEntries on the calling
    // thread alone, which starts no threads.
    const bool serial = entries_ <= kSerialEntries;
    auto run = [&](unsigned parts, const auto& part) {
        if (given) {
            given(parts, part);
        } else if (serial) {
            for (unsigned p = 0; p < parts; ++p) part(p);
        } else {
            tbb::parallel_for(0u, parts, part, tbb::simple_partitioner());
        }
    };
    auto dead = check_columns(v, names_length_, static_cast<unsigned>(blocks), run);
    if (!dead) return std::unexpected(dead.error());
    auto roots = named_roots(v, std::move(roots_));
    if (!roots) return std::unexpected(roots.error());
    roots_ = std::move(*roots);
    dead_ = *dead;
    checked_ = true;
    return {};
}

TableView IndexImage::view() const {
    if (!checked_) os::fail_invariant("an index image read before its check");
    return columns();
}

std::optional<Table> load_index_or_report(const std::string& path) {
    auto t = load_index(path);
    if (!t) {
        os::print_err("cannot read the index at " + path + " (" + t.error().text() +
                      "). Run: tarn index\n");
        return std::nullopt;
    }
    return std::move(*t);
}

std::mutex& save_lock() {
    static std::mutex m;
    return m;
}

uint64_t compaction_count() {
    return g_compactions.load(std::memory_order_acquire);
}

Table compact_table(const Table& old) {
    const uint32_t n = old.size();
    std::vector<uint32_t> renumber(n, kNoEntry);
    Table t;
    t.names.reserve(old.names.size());
    t.folded.reserve(old.folded.size());
    const size_t keep = n - old.dead;
    t.offsets.reserve(keep + 1);
    std::apply([keep](auto&... column) { (column.reserve(keep), ...); }, t.entry_columns());
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (old.flags[i] & kDead) continue;
        renumber[i] = kept++;
        uint32_t p = old.parents[i];
        t.parents.push_back(p == kNoEntry ? kNoEntry : renumber[p]);
        uint32_t start = old.offsets[i], end = old.offsets[i + 1];
        t.names.append(old.names, start, end - start);
        t.folded.append(old.folded, start, end - start);
        t.offsets.push_back(static_cast<uint32_t>(t.names.size()));
        t.flags.push_back(old.flags[i]);
        t.sizes.push_back(old.sizes[i]);
        t.dates.push_back(old.dates[i]);
        t.refs.push_back(old.refs[i]);
    }
    for (const RootRecord& r : old.root_records) {
        RootRecord c = r;
        c.root_entry = r.root_entry < n ? renumber[r.root_entry] : kNoEntry;
        t.root_records.push_back(std::move(c));
    }
    t.dead = 0;
    return t;
}

namespace {

class BufferedWriter {
  public:
    explicit BufferedWriter(os::File& file) : file_(file) { buf_.reserve(kWriteBuffer); }

    void put(const void* data, size_t n) {
        if (!ok_) return;
        if (buf_.size() + n > kWriteBuffer) flush();
        if (n >= kWriteBuffer) {
            // Straight from the column, but a piece of the buffer's size at a time: one write of
            // a whole large column runs at a tenth of the speed on ext4.
            const char* bytes = static_cast<const char*>(data);
            for (size_t done = 0; done < n && ok_; done += kWriteBuffer) {
                const size_t piece = std::min(kWriteBuffer, n - done);
                if (auto r = file_.write_all(bytes + done, piece); !r) fail(r.error());
            }
            return;
        }
        buf_.append(static_cast<const char*>(data), n);
    }
    void flush() {
        if (!ok_ || buf_.empty()) return;
        if (auto r = file_.write_all(buf_.data(), buf_.size()); !r) fail(r.error());
        buf_.clear();
    }
    os::Result<void> result() const {
        if (ok_) return {};
        return std::unexpected(error_);
    }

  private:
    void fail(os::Error e) {
        ok_ = false;
        error_ = std::move(e);
    }
    os::File& file_;
    std::string buf_;
    bool ok_ = true;
    os::Error error_;
};

// The file's layout, written to any sink with put(data, size).
template <class Sink>
void write_table(Sink& w, const Table& t) {
    auto u64 = [&](uint64_t v) { w.put(&v, 8); };
    auto text = [&](const std::string& s) {
        u64(s.size());
        w.put(s.data(), s.size());
    };
    auto column = [&](const auto& c) { w.put(c.data(), c.size() * sizeof(c[0])); };
    w.put(kIndexMagic, 8);
    u64(t.parents.size());
    u64(t.names.size());
    u64(t.dead);
    u64(t.root_records.size());
    for (const RootRecord& r : t.root_records) {
        u64(r.root_entry);
        u64(r.next_usn);
        text(r.file_system);
        text(r.journal_id);
    }
    std::apply([&](const auto&... c) { (column(c), ...); }, t.columns());
}

struct StringSink {
    std::string out;
    void put(const void* d, size_t n) { out.append(static_cast<const char*>(d), n); }
};

os::Result<void> write_side_file(const Table& t, os::File& file) {
    BufferedWriter w(file);
    write_table(w, t);
    w.flush();
    if (auto r = w.result(); !r) return r;
    // The new index must be on the disk before it replaces the old one.
    if (auto r = file.sync(); !r) return r;
    return file.close();
}

os::Result<void> write_index_file(const Table& t, const std::string& path,
                                  const std::optional<os::FileOwner>& owner) {
    // The identities first, naming the index file about to be written and keeping those of
    // the one in place: whichever of the two the save leaves there finds its own.
    IndexStamper stamper;
    write_table(stamper, t);
    if (auto r = save_root_identities(t, path, stamper.stamp(), owner); !r) return r;
    const std::string folder = folder_of(path);
    auto r = replace_beside_index(path, side_file_path(path), owner,
                                  [&](os::File& file) { return write_side_file(t, file); });
    if (!r) return r;
    if (auto synced = os::sync_dir(folder); !synced) {
        return std::unexpected(
            std::move(synced.error()).with_context({}, folder.empty() ? "." : folder));
    }
    return {};
}

}  // namespace

os::Result<void> replace_beside_index(const std::string& path, const std::string& side,
                                      const std::optional<os::FileOwner>& owner,
                                      const std::function<os::Result<void>(os::File&)>& write) {
    auto file = create_beside_index(side, BesideIndex::fresh, owner);
    if (!file) return std::unexpected(file.error());
    // From here on the side file is this save's own: a save that fails takes it away again,
    // rather than leave a partial copy (on a full disk, its space) behind.
    os::Result<void> r = write(*file);
    const std::string& failed = r ? path : side;
    if (r) r = os::rename_path(side, path);
    if (!r) {
        (void)file->close();
        (void)os::remove_file(side);
        return std::unexpected(std::move(r.error()).with_context({}, failed));
    }
    return {};
}

os::Result<os::File> create_beside_index(const std::string& path, BesideIndex how,
                                         const std::optional<os::FileOwner>& owner) {
    std::string folder = folder_of(path);
    if (!folder.empty()) {
        if (auto r = os::create_dirs(folder, 0700, owner); !r) {
            return std::unexpected(std::move(r.error()).with_context({}, folder));
        }
    }
    auto file = how == BesideIndex::fresh ? os::File::create_private(path)
                                          : os::File::open_or_create_private(path);
    if (!file) return std::unexpected(std::move(file.error()).with_context({}, path));
    if (owner) {
        if (auto r = os::give_to(file->fd(), *owner); !r) {
            return std::unexpected(std::move(r.error()).with_context({}, path));
        }
    }
    return file;
}

std::string serialize_index(const Table& table) {
    StringSink sink;
    write_table(sink, table);
    return std::move(sink.out);
}

bool save_index(const SharedIndex& shared, const Settings& settings, bool table_kept) {
    {
        std::lock_guard save(save_lock());
        std::shared_lock read(shared->mutex);
        const Table& t = shared->table;
        if (t.dead * 10 > t.parents.size()) {
            Table compacted = compact_table(t);
            read.unlock();
            os::Instant start = os::now();
            {
                std::unique_lock write(shared->mutex);
                Table& live = shared->table;
                live.children.reset();
                auto live_columns = live.columns();
                auto new_columns = compacted.columns();
                live_columns.swap(new_columns);  // swaps the columns themselves
                std::swap(live.root_records, compacted.root_records);
                live.dead = 0;
                g_compactions.fetch_add(1, std::memory_order_acq_rel);
            }
            compacted = Table{};
            if (settings.verbose) {
                os::print_err("dropped dead entries in " + elapsed_text(start) + "\n");
            }
        }
    }
    // Only a table that goes on changing needs its children map; a command that ends after the
    // save would build it for nothing.
    if (table_kept) ensure_children_map(shared);
    std::shared_lock read(shared->mutex);
    auto r = write_index_file(shared->table, settings.index_path, settings.file_owner);
    if (!r) {
        os::print_err("cannot save the index: " + r.error().full_text() + "\n");
        return false;
    }
    return true;
}

}  // namespace tarn
