// Field offsets and constants of the NTFS on-disk structures this program reads: FILE record
// headers, attribute headers, attribute types, file references and times.
#pragma once

#include <cstdint>

namespace tarn {

// FILE record header.
inline constexpr uint32_t kFileMagic = 0x454C4946;  // "FILE"
inline constexpr uint32_t kRecordUsaOffset = 4;
inline constexpr uint32_t kRecordUsaCount = 6;
inline constexpr uint32_t kRecordSequence = 16;
inline constexpr uint32_t kRecordFirstAttribute = 20;
inline constexpr uint32_t kRecordFlags = 22;
inline constexpr uint32_t kRecordBytesInUse = 24;
inline constexpr uint32_t kRecordBaseReference = 32;
inline constexpr uint32_t kRecordHeaderBytes = 48;
inline constexpr uint16_t kRecordInUse = 1;
inline constexpr uint16_t kRecordDirectory = 2;

// Attribute types.
inline constexpr uint32_t kAttrStandardInformation = 0x10;
inline constexpr uint32_t kAttrAttributeList = 0x20;
inline constexpr uint32_t kAttrFileName = 0x30;
inline constexpr uint32_t kAttrData = 0x80;
inline constexpr uint32_t kAttrBitmap = 0xB0;
inline constexpr uint32_t kAttrReparsePoint = 0xC0;
inline constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

// Attribute header.
inline constexpr uint32_t kAttrLength = 4;
inline constexpr uint32_t kAttrNonResident = 8;
inline constexpr uint32_t kAttrNameLength = 9;
inline constexpr uint32_t kAttrContentLength = 16;    // resident
inline constexpr uint32_t kAttrContentOffset = 20;    // resident
inline constexpr uint32_t kAttrLowestVcn = 16;        // non-resident
inline constexpr uint32_t kAttrRunListOffset = 32;    // non-resident
inline constexpr uint32_t kAttrDataSize = 48;         // non-resident
inline constexpr uint32_t kAttrInitializedSize = 56;  // non-resident

// $FILE_NAME content.
inline constexpr uint32_t kNameParent = 0;
inline constexpr uint32_t kNameFileAttributes = 56;
inline constexpr uint32_t kNameReparseTag = 60;
inline constexpr uint32_t kNameLength = 64;
inline constexpr uint32_t kNameNamespace = 65;
inline constexpr uint32_t kNameText = 66;
inline constexpr uint8_t kNamespaceDos = 2;
inline constexpr uint32_t kFileAttributeReparsePoint = 0x400;

// Reparse tags: the name-surrogate bit marks junctions and symbolic links.
inline constexpr uint32_t kReparseNameSurrogate = 0x20000000;

// The NTFS system files occupy records 0 to 15; record 5 is the root folder.
inline constexpr uint64_t kRootRecord = 5;
inline constexpr uint64_t kFirstUserRecord = 16;

// A file reference: record number in the low 48 bits, sequence number in the high 16.
inline constexpr uint64_t reference_record(uint64_t reference) {
    return reference & 0xFFFFFFFFFFFFull;
}
inline constexpr uint16_t reference_sequence(uint64_t reference) {
    return static_cast<uint16_t>(reference >> 48);
}
inline constexpr uint64_t make_reference(uint64_t record, uint16_t sequence) {
    return reference_record(record) | (uint64_t{sequence} << 48);
}

// FILETIME (100 ns since 1601) to nanoseconds since 1970, wrapping as the index stores it.
inline constexpr int64_t filetime_to_ns(uint64_t filetime) {
    return static_cast<int64_t>(filetime * 100 - 11644473600000000000ull);
}

}  // namespace tarn
