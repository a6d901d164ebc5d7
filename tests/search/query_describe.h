// A compact text of a compiled query for comparing in tests: items joined by "|", each
// "lit:TEXT", "pw:TEXT", "sub:TEXT", "glob:TEXT", "ext:.A,.B" or "re:PATTERN", with "+p" for
// the path flag and "+n" for negation.
#pragma once

#include <re2/re2.h>

#include <string>

#include "search/query.h"

inline std::string describe_query(const tarn::Query& q) {
    using tarn::TermKind;
    std::string out;
    auto item = [&](const std::string& s) {
        if (!out.empty()) out += "|";
        out += s;
    };
    for (const auto& l : q.literals) item("lit:" + l);
    for (const auto& w : q.path_words) item("pw:" + w.text + (w.negated ? "+n" : ""));
    for (const auto& t : q.terms) {
        std::string s;
        switch (t.kind) {
            case TermKind::Substring:
                s = "sub:" + t.text;
                break;
            case TermKind::Glob:
                s = "glob:" + t.text;
                break;
            case TermKind::Extensions:
                s = "ext:";
                for (size_t i = 0; i < t.extensions.size(); ++i) {
                    s += (i ? "," : "") + t.extensions[i];
                }
                break;
            case TermKind::RegularExpression:
                s = "re:" + t.expression->pattern();
                break;
        }
        if (t.path) s += "+p";
        if (t.negated) s += "+n";
        item(s);
    }
    return out;
}
