// The master-file-table scan: a whole NTFS volume read from its $MFT in pieces of at most
// 16 MiB on a private pool of 3 threads, parsed into small fixed rows, and built into entries
// below its root entry, parents before children.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/data_runs.h"
#include "ntfs/little_endian.h"
#include "ntfs/mft_plan.h"
#include "ntfs/record_attributes.h"
#include "ntfs/volume.h"

namespace tarn {

class NamedPool;
struct Table;

// Bits of MftRecordRow::kind; a row of zeros is a record that is not a usable base record.
inline constexpr uint8_t kRowInUse = 1;
inline constexpr uint8_t kRowDirectory = 2;
inline constexpr uint8_t kRowNameSurrogate = 4;

struct MftRecordRow {
    int64_t date = 0;
    uint64_t size = 0;
    uint16_t sequence = 0;
    uint8_t kind = 0;
};

// What an extension record adds to its base record.
struct MftExtensionRow {
    bool has_size = false;
    uint64_t size = 0;
    uint32_t base_record = 0;
    uint16_t base_sequence = 0;
    uint32_t reparse_tag = 0;
};

struct MftPiece {
    uint64_t first = 0;
    std::vector<MftRecordRow> records;
    std::string name_text;
    std::vector<MftNameRow> names;
    std::vector<MftExtensionRow> extensions;
    uint64_t extension_records = 0;  // in use; they never become entries of their own
    // Records of folders in use whose fix-ups fail: the folder and what lies below it are not
    // read, and count among the folders that could not be read.
    uint64_t torn_folders = 0;
};

// Parses the records of one piece read into memory (fix-ups are removed in place); record k
// of `records` is record `first` + k.
MftPiece parse_mft_piece(uint64_t first, MutableBytes records, uint64_t bytes_per_record);

// Reads and parses every piece on `pool`, each task with a volume handle of its own: one result
// per piece in plan order, nothing for a piece that failed.
std::vector<std::optional<MftPiece>> scan_mft_piece_part(
    std::string_view root, const std::vector<MftPieceRange>& pieces,
    const std::vector<DataRun>& runs, uint64_t bytes_per_record, uint64_t bytes_per_cluster,
    const VolumeOpener& opener, NamedPool& pool);

// Fills the root entry `folder` with the tree read from its volume's $MFT. An error saying why,
// with the table untouched, when the caller must walk the folder instead: it is not a root, its
// volume cannot be opened or read, a cap on what the disk claims is passed, the root folder's
// record is not usable, or the records read give far fewer entries than the bitmap has records in
// use or name the root by another sequence number than its own (said when verbose). Folder
// records that are torn are added to the table's folders that could not be read. Prints the
// TARN_VERBOSE lines when `verbose`.
os::Result<void> fill_from_mft(Table& table, uint32_t folder, bool verbose,
                               const VolumeOpener& opener = open_volume);

}  // namespace tarn
