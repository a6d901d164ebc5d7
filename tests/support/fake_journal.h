// A change journal held in memory that answers the journal read control as a volume does:
// USN_RECORD_V2 records byte for byte, positions that are byte offsets into the journal, a
// journal id the request must name, trimming, replacement, failing calls and answers a test
// spoils on purpose.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/error.h"

namespace testing_support {

class FakeJournal {
  public:
    struct Record {
        int64_t usn = 0;
        std::vector<uint8_t> bytes;
    };
    struct Query {
        uint64_t journal_id = 0;
        int64_t first_usn = 0;
        int64_t next_usn = 0;
    };

    explicit FakeJournal(uint64_t journal_id = 0x0001d5a0c3e8f2b4, int64_t first_usn = 4096)
        : journal_id_(journal_id), first_usn_(first_usn), next_usn_(first_usn) {}

    Query query() const { return Query{journal_id_, first_usn_, next_usn_}; }

    // Appends one USN_RECORD_V2 (the name in UTF-16, ASCII only); returns its position.
    int64_t append(uint64_t file, uint64_t parent, uint32_t reason, const std::string& name = "f") {
        const uint32_t length = static_cast<uint32_t>((60 + 2 * name.size() + 7) & ~size_t{7});
        Record r{next_usn_, std::vector<uint8_t>(length, 0)};
        uint8_t* p = r.bytes.data();
        put<uint32_t>(p + 0, length);
        put<uint16_t>(p + 4, 2);  // MajorVersion
        put<uint16_t>(p + 6, 0);
        put<uint64_t>(p + 8, file);
        put<uint64_t>(p + 16, parent);
        put<int64_t>(p + 24, r.usn);
        put<int64_t>(p + 32, 133500000000000000);  // TimeStamp
        put<uint32_t>(p + 40, reason);
        put<uint32_t>(p + 52, 0x20);  // FileAttributes: archive
        put<uint16_t>(p + 56, static_cast<uint16_t>(2 * name.size()));
        put<uint16_t>(p + 58, 60);
        for (size_t i = 0; i < name.size(); ++i) put<uint16_t>(p + 60 + 2 * i, uint8_t(name[i]));
        records_.push_back(std::move(r));
        next_usn_ += length;
        return records_.back().usn;
    }

    // The journal dropped everything before `first_usn` (it wrapped).
    void trim(int64_t first_usn) {
        std::erase_if(records_, [&](const Record& r) { return r.usn < first_usn; });
        first_usn_ = first_usn;
    }

    // The journal was deleted and made again: a new id, no records.
    void replace(uint64_t journal_id) {
        records_.clear();
        journal_id_ = journal_id;
        first_usn_ = next_usn_ = next_usn_ + 65536;
    }

    // The read control. A start position before the journal's first record fails as the
    // journal entry being deleted; another journal's id fails as an invalid request.
    os::Result<size_t> read(std::span<const uint8_t> request, std::span<uint8_t> out) {
        ++reads;
        if (fail) return std::unexpected(*fail);
        if (request.size() != 48) return std::unexpected(os::Error::from_errno(EINVAL));
        last_request.assign(request.begin(), request.end());
        const auto start = get<int64_t>(request.data());
        if (get<uint64_t>(request.data() + 32) != journal_id_ ||
            get<uint16_t>(request.data() + 40) > 2 || get<uint16_t>(request.data() + 42) < 2) {
            return std::unexpected(os::Error::from_errno(EINVAL));
        }
        if (start < first_usn_ && start != 0) {
            return std::unexpected(
                os::Error::invalid_data("the journal entry has been deleted from the journal"));
        }
        if (start > next_usn_) return std::unexpected(os::Error::from_errno(EINVAL));
        std::vector<uint8_t> answer(8, 0);
        int64_t next = next_usn_;
        size_t given = 0;
        for (const Record& r : records_) {
            if (r.usn < start) continue;
            if (given == records_per_answer || answer.size() + r.bytes.size() > out.size()) {
                next = r.usn;
                break;
            }
            answer.insert(answer.end(), r.bytes.begin(), r.bytes.end());
            ++given;
        }
        put<int64_t>(answer.data(), next);
        if (spoil) spoil(answer);
        const size_t n = std::min(answer.size(), out.size());
        std::memcpy(out.data(), answer.data(), n);
        return n;
    }

    size_t records_per_answer = SIZE_MAX;
    std::optional<os::Error> fail;
    std::function<void(std::vector<uint8_t>& answer)> spoil;
    int reads = 0;
    std::vector<uint8_t> last_request;

    template <class T>
    static T get(const uint8_t* p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    template <class T>
    static void put(uint8_t* p, T v) {
        std::memcpy(p, &v, sizeof v);
    }

  private:
    uint64_t journal_id_;
    int64_t first_usn_;
    int64_t next_usn_;
    std::vector<Record> records_;
};

}  // namespace testing_support
