#include "serve/search_answer.h"

#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/path_bytes.h"
#include "base/settings.h"
#include "base/utf8.h"
#include "os/clock.h"
#include "search/query.h"
#include "search/run_search.h"
#include "search/search_pool.h"
#include "serve/http_text.h"
#include "serve/result_order.h"

namespace tarn {
namespace {

using json = nlohmann::json;

// A count from a text or a JSON integer; `fallback` for everything else, a number written with
// a fraction or an exponent included.
uint64_t read_count(const json& value, uint64_t fallback) {
    if (value.is_string()) {
        uint64_t n = 0;
        return read_decimal(value.get_ref<const std::string&>(), n) ? n : fallback;
    }
    // The library counts an unsigned number as an integer too, so this test comes first: 2^63 and
    // above would turn negative as an int64_t and be lost to the fallback.
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) {
        const int64_t n = value.get<int64_t>();
        return n >= 0 ? static_cast<uint64_t>(n) : fallback;
    }
    return fallback;
}

bool read_flag(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // The match is exact: "TRUE" and "yes" read as false, and so does the JSON number 1, which
        // is neither boolean nor text.
        return text == "true" || text == "1";
    }
    return false;
}

std::string read_text(const json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// File names can hold any bytes, while the JSON library by default throws on invalid UTF-8 when it
// writes text, so such names are converted first.
std::string valid_text(std::string_view text) {
    return valid_utf8(text) ? std::string(text) : lossy_utf8(text);
}

json hit_to_json(const Table& table, uint32_t e, std::string& path,
                 std::vector<uint32_t>& scratch) {
    table.entry_path(e, /*folded=*/false, path, scratch);
    json hit = json::object();
    hit["folder"] = table.is_folder(e);
    hit["name"] = valid_text(table.name(e));
    if (valid_utf8(path)) {
        hit["path"] = path;
    } else {
        hit["path"] = lossy_utf8(path);
        hit[kPathBytesKey] = percent_encode_bytes(path);
    }
    if (table.flags[e] & kToFetch) {
        hit["modified"] = nullptr;
        hit["size"] = nullptr;
    } else {
        // Integer division truncates toward zero, also before 1970.
        hit["modified"] = table.dates[e] / 1000000000;
        hit["size"] = table.sizes[e];
    }
    return hit;
}

}  // namespace

SearchRequest parse_search_request(const json& arguments) {
    SearchRequest request;
    if (!arguments.is_object()) return request;
    const auto field = [&](const char* key) -> const json& {
        // The lambda returns a reference, so a missing key needs a null that outlives the call;
        // each reader above turns null into its default.
        static const json absent;
        auto it = arguments.find(key);
        return it == arguments.end() ? absent : *it;
    };
    request.q = read_text(field("q"));
    request.sort = read_text(field("sort"));
    request.limit = read_count(field("limit"), 100);
    request.offset = read_count(field("offset"), 0);
    request.desc = read_flag(field("desc"));
    request.path = read_flag(field("path"));
    request.limit = std::min(request.limit, kMaxLimit);
    return request;
}

namespace {

// An ordering by path of more hits than this reads the shared path order of the table; one of
// fewer builds and sorts their paths, a few megabytes at most.
constexpr uint64_t kOwnPathsMost = 65536;

json answer_search(const Table& table, const SearchRequest& request, const IndexState* shared) {
    const os::Instant start = os::now();
    auto query = Query::parse(request.q, request.path);
    if (!query) return json{{"error", query.error()}};
    const HitOrder order{sort_key_of(request.sort), request.desc};
    uint64_t total = 0;
    HitList hits;
    std::optional<std::vector<uint32_t>> page;
    if (order.key == SortKey::path && shared != nullptr) {
        // The hits as bits: however many requests order by path at once, each holds an eighth of
        // a byte per entry, and they share one path order.
        HitBits bits;
        run_in_search_pool(table.size(), [&] {
            bits = search_hit_bits(table, *query);
            if (bits.count() <= kOwnPathsMost) hits = hit_list(bits);
        });
        total = bits.count();
        if (total > kOwnPathsMost) {
            const EntryOrder& by_path =
                shared->path_order.get(shared->mutex.writes(), [&] { return path_order(table); });
            page = path_page(by_path, bits, request.offset, request.limit, request.desc);
        }
    } else {
        run_in_search_pool(table.size(), [&] { hits = run_search(table, *query); });
        total = hits.size();
    }
    std::span<const uint32_t> places;
    if (page) {
        places = *page;
    } else {
        order_hits(table, hits, order, request.offset, request.limit);
        if (request.offset < total && request.limit > 0) {
            places = std::span<const uint32_t>(hits).subspan(
                request.offset, std::min(request.limit, total - request.offset));
        }
    }

    json results = json::array();
    std::string path;
    std::vector<uint32_t> scratch;
    for (const uint32_t e : places) results.push_back(hit_to_json(table, e, path, scratch));
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(os::now() - start);
    const int64_t ns = elapsed.count();
    const double seconds =
        static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;

    json answer = json::object();
    answer["results"] = std::move(results);
    answer["took_ms"] = seconds * 1000.0;
    answer["total"] = total;
    return answer;
}

}  // namespace

json search_to_json(const Table& table, const SearchRequest& request) {
    return answer_search(table, request, nullptr);
}

json search_to_json(const IndexState& shared, const SearchRequest& request) {
    return answer_search(shared.table, request, &shared);
}

json status_to_json(const Table& table) {
    json roots = json::array();
    for (const RootRecord& root : table.root_records) {
        json r = json::object();
        r["file_system"] = valid_text(root.file_system);
        // A root whose entry number lies outside the table gets an empty path instead of a read
        // past the end.
        r["path"] = root.root_entry < table.size() ? valid_text(table.name(root.root_entry))
                                                   : std::string();
        roots.push_back(std::move(r));
    }
    json status = json::object();
    status["entries"] = table.live();
    status["indexing"] = first_build_running.load();
    status["roots"] = std::move(roots);
    status["version"] = "0.1.0";
    return status;
}

}  // namespace tarn
