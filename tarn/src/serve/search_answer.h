// The service's JSON answers built from the index: the search arguments read from a JSON object,
// one search turned into its answer (hits ordered and paged), and the status of the index.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "table/table.h"

namespace tarn {

// The most hits one answer returns.
inline constexpr uint64_t kMaxLimit = 100000;

struct SearchRequest {
    std::string q;
    std::string sort;  // "name", "path", "size" or "date"; anything else: index order
    uint64_t limit = 100;
    uint64_t offset = 0;
    bool desc = false;
    bool path = false;  // every word of the query is matched against the whole path

    bool operator==(const SearchRequest&) const = default;
};

// Reads the arguments of a search; never fails: what does not read keeps its default. The HTTP
// route passes the decoded query string as an object of texts, the MCP tool its typed arguments.
SearchRequest parse_search_request(const nlohmann::json& arguments);

// The answer to one search: {results, took_ms, total}, or {error} alone when the query does not
// compile. The caller holds the shared index's read lock for the whole call.
nlohmann::json search_to_json(const Table& table, const SearchRequest& request);

// The same over the shared index: orderings by path of many hits share one path order of the
// table (made on first use for each version of it) instead of building their paths each.
nlohmann::json search_to_json(const IndexState& shared, const SearchRequest& request);

// {entries, indexing, roots, version}. The caller holds the read lock.
nlohmann::json status_to_json(const Table& table);

}  // namespace tarn
