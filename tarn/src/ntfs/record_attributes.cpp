/*
 * Turns the attributes of one FILE record into the facts the rest of the program keeps. One walk
 * fills a RecordSummary and hands each kept name to a callback, which either appends it to a
 * shared text with a row of offsets or collects it as a string of its own. A separate walk gathers
 * the $MFT's own runs, attribute-list position and bitmap. Both add to what the caller passes in,
 * so results build up over several records.
 */
#include "ntfs/record_attributes.h"

#include <string_view>

#include "ntfs/attribute_walk.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/wide_text.h"

namespace tarn {
namespace {

// The walk shared by the scan and the replay; `keep_name(parent, utf16 bytes)` receives every
// name that is not a DOS short name.
template <class KeepName>
void walk_record_for_names(Bytes record, RecordSummary& summary, KeepName&& keep_name) {
    for_each_attribute(record, [&](uint32_t type, Bytes attr, uint32_t pos) {
        switch (type) {
            case kAttrAttributeList:
                summary.attribute_list = std::pair{pos, pos + static_cast<uint32_t>(attr.size())};
                return;
            case kAttrData:
                // Only the unnamed stream counts as the file's size; named streams are passed
                // over.
                if (!attribute_is_unnamed(attr)) return;
                if (attribute_is_resident(attr)) {
                    summary.size = resident_content(attr).size();
                } else if (attr.size() >= 56 && attribute_lowest_vcn(attr) == 0) {
                    summary.size = load_u64(attr.data() + kAttrDataSize);
                }
                return;
            case kAttrStandardInformation:
                if (attribute_is_resident(attr)) {
                    Bytes c = resident_content(attr);
                    if (c.size() >= 16) summary.date = filetime_to_ns(load_u64(c.data() + 8));
                }
                return;
            case kAttrFileName: {
                if (!attribute_is_resident(attr)) return;
                Bytes c = resident_content(attr);
                if (c.size() < kNameText) return;
                const uint64_t units = c[kNameLength];
                // The length byte counts UTF-16 units, so a name of 5 units needs 66 + 10 = 76
                // bytes of content; a shorter one is dropped before its text is read.
                if (c.size() < kNameText + 2 * units) return;
                // Tested before the DOS names are skipped, so a short name can supply the tag too.
                // It fills only an empty tag, while a $REPARSE_POINT attribute below overwrites
                // whatever is there.
                if (summary.reparse_tag == 0 &&
                    (load_u32(c.data() + kNameFileAttributes) & kFileAttributeReparsePoint)) {
                    summary.reparse_tag = load_u32(c.data() + kNameReparseTag);
                }
                if (c[kNameNamespace] == kNamespaceDos) return;
                keep_name(load_u64(c.data() + kNameParent),
                          std::string_view(reinterpret_cast<const char*>(c.data() + kNameText),
                                           2 * units));
                return;
            }
            case kAttrReparsePoint:
                if (attribute_is_resident(attr)) {
                    Bytes c = resident_content(attr);
                    if (c.size() >= 4) summary.reparse_tag = load_u32(c.data());
                }
                return;
            default:
                return;
        }
    });
}

}  // namespace

Bytes resident_content(Bytes attribute) {
    const uint64_t length = attribute.size();
    const uint64_t content_length =
        length >= 20 ? load_u32(attribute.data() + kAttrContentLength) : 0;
    const uint64_t content_offset =
        length >= 22 ? load_u16(attribute.data() + kAttrContentOffset) : 0;
    // Both terms are 64-bit, so the sum cannot wrap. In a 96-byte attribute, content at 24 may be
    // 72 bytes long; 73 gives an empty result.
    if (content_offset + content_length > length) return {};
    return attribute.subspan(content_offset, content_length);
}

uint64_t nonresident_data_size(Bytes attribute) {
    return attribute.size() >= 56 ? load_u64(attribute.data() + kAttrDataSize) : 0;
}

void scan_mft_self_record(Bytes record, std::vector<DataRun>& runs,
                          std::optional<std::pair<uint32_t, uint32_t>>& attribute_list,
                          std::optional<std::vector<uint8_t>>& bitmap) {
    for_each_attribute(record, [&](uint32_t type, Bytes attr, uint32_t pos) {
        if (type == kAttrAttributeList) {
            attribute_list = std::pair{pos, pos + static_cast<uint32_t>(attr.size())};
        } else if (type == kAttrBitmap && attribute_is_unnamed(attr)) {
            // The lowest cluster number takes bytes 16 to 23, so it is read only when the
            // attribute has 24. A later extent of a split bitmap is ignored and leaves the first
            // one in place.
            if (attribute_is_resident(attr) || attr.size() < 24 ||
                attribute_lowest_vcn(attr) == 0) {
                bitmap = std::vector<uint8_t>(attr.begin(), attr.end());
            }
        } else if (type == kAttrData && !attribute_is_resident(attr) &&
                   attribute_is_unnamed(attr)) {
            std::vector<DataRun> more = decode_data_runs(attr);
            // Runs are appended in the order met, so the caller must pass the records in the order
            // of the clusters they describe.
            runs.insert(runs.end(), more.begin(), more.end());
        }
    });
}

void scan_record_attributes(Bytes record, RecordSummary& summary, std::string& name_text,
                            std::vector<MftNameRow>& names, uint32_t record_number,
                            uint16_t sequence) {
    walk_record_for_names(record, summary, [&](uint64_t parent, std::string_view utf16) {
        // Rows hold offsets, not views, because name_text may move as it grows. The end is taken
        // after the append, since the converted text can differ in length from the UTF-16 bytes.
        const auto start = static_cast<uint32_t>(name_text.size());
        append_utf16(utf16, name_text);
        names.push_back(MftNameRow{parent, record_number, start,
                                   static_cast<uint32_t>(name_text.size()), sequence});
    });
}

void read_record_names(Bytes record, RecordSummary& summary, std::vector<RecordName>& names) {
    walk_record_for_names(record, summary, [&](uint64_t parent, std::string_view utf16) {
        std::string name;
        append_utf16(utf16, name);
        names.emplace_back(parent, std::move(name));
    });
}

}  // namespace tarn
