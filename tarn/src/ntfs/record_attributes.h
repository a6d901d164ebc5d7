// The attribute walks of a FILE record: what the index needs from a record (names with their
// parent folders, size, last-write date, reparse tag, where the attribute list lies) and what
// the $MFT's own records say about where the $MFT lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ntfs/data_runs.h"
#include "ntfs/little_endian.h"

namespace tarn {

// What one attribute walk found; one summary may be passed through the walks of a base record
// and its extension records.
struct RecordSummary {
    std::optional<uint64_t> size;                                 // of the unnamed $DATA
    std::optional<std::pair<uint32_t, uint32_t>> attribute_list;  // [start, end) in the record
    int64_t date = 0;                                             // last write, ns since 1970
    uint32_t reparse_tag = 0;
};

// One file name found by the master-file-table scan; the text lies in a name text at
// [name_start, name_end).
struct MftNameRow {
    uint64_t parent_ref = 0;
    uint32_t record = 0;  // the base record that owns the name
    uint32_t name_start = 0;
    uint32_t name_end = 0;
    uint16_t sequence = 0;  // the sequence number the owner's base record must have
};

// A name with its parent reference, as the replay of a single record collects them.
using RecordName = std::pair<uint64_t, std::string>;

// The walk of a record of the $MFT itself: appends the runs of its unnamed non-resident $DATA,
// sets the position of its $ATTRIBUTE_LIST and replaces `bitmap` with its unnamed $BITMAP
// attribute (the whole attribute, header included).
void scan_mft_self_record(Bytes record, std::vector<DataRun>& runs,
                          std::optional<std::pair<uint32_t, uint32_t>>& attribute_list,
                          std::optional<std::vector<uint8_t>>& bitmap);

// The walk for the scan: every kept name is appended to `name_text` and described by a row
// carrying `record_number` and `sequence`.
void scan_record_attributes(Bytes record, RecordSummary& summary, std::string& name_text,
                            std::vector<MftNameRow>& names, uint32_t record_number,
                            uint16_t sequence);

// The same walk for the replay of one record: every kept name with its parent reference.
void read_record_names(Bytes record, RecordSummary& summary, std::vector<RecordName>& names);

// The content of a resident attribute given as its whole bytes; empty when its bounds lie
// outside the attribute.
Bytes resident_content(Bytes attribute);

// The data size of a non-resident attribute header (0 when the header is too short for it).
uint64_t nonresident_data_size(Bytes attribute);

}  // namespace tarn
