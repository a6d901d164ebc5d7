// The change journal's replay on a real NTFS volume: the root of an ntfs-3g mount of a volume
// written by gen_ntfs_image (TARN_BENCH_NTFS_ROOT; bench/mft.sh makes and mounts one of
// 1,000,000 records). The FILE records are read through the volume interface from the image, as the
// change tracker reads them; every tenth file's reference is replayed (the records unchanged,
// the common case of a file written to). Also the walk of a journal of USN_RECORD_V2 records.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/fake_journal.h"
#include "ntfs/mft_scan.h"
#include "ntfs/usn_journal.h"
#include "table/table.h"
#include "track/file_reference_replay.h"
#include "track/volume_state.h"

namespace {

void BM_ReplayUnchangedReferences(benchmark::State& state) {
    const char* root = std::getenv("TARN_BENCH_NTFS_ROOT");
    if (root == nullptr) {
        state.SkipWithError("TARN_BENCH_NTFS_ROOT names no NTFS mount (see bench/mft.sh)");
        return;
    }
    tarn::Table table;
    const uint32_t root_entry = table.add_root(root, "NTFS");
    if (!tarn::fill_from_mft(table, root_entry, false)) {
        state.SkipWithError("the volume cannot be opened or read");
        return;
    }
    table.children = table.build_children_map();
    std::vector<tarn::VolumeState> volumes(1);
    tarn::VolumeState& volume = volumes[0];
    volume.volume = tarn::open_volume(root);
    const auto data = tarn::query_volume_data(*volume.volume);
    volume.bytes_per_record = data->bytes_per_record;
    volume.bytes_per_cluster = data->bytes_per_cluster;
    tarn::rebuild_reference_maps(table, volumes);
    std::vector<uint64_t> references;
    uint64_t files = 0;
    for (uint32_t e = 1; e < table.size(); ++e) {
        if (!table.is_folder(e) && files++ % 10 == 0) references.push_back(table.refs[e]);
    }
    const uint32_t entries = table.size();
    for (auto _ : state) {
        for (uint64_t r : references) tarn::refresh_file_reference(volume, table, r, 0);
    }
    if (table.size() != entries) state.SkipWithError("an unchanged record changed the index");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * references.size()));
    state.counters["references"] = static_cast<double>(references.size());
    state.counters["entries"] = entries;
}
BENCHMARK(BM_ReplayUnchangedReferences)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadJournal(benchmark::State& state) {
    testing_support::FakeJournal journal;
    const int64_t start = journal.query().next_usn;
    for (uint64_t i = 0; i < 100000; ++i) {
        journal.append(0x1000000000000 + 16 + i % 50000, 0x5000000000005, 0x2, "written.txt");
    }
    std::vector<uint8_t> buffer(tarn::kJournalBufferBytes, 0);
    size_t references = 0;
    for (auto _ : state) {
        auto changes = tarn::read_journal_changes(
            [&](auto request, auto out) { return journal.read(request, out); }, start,
            journal.query().journal_id, buffer, tarn::kNoReference);
        references = changes->references.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 100000));
    state.counters["references"] = static_cast<double>(references);
}
BENCHMARK(BM_ReadJournal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
