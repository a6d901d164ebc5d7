/*
 * Walks each program's path up to the root folder, first as written and then as resolved, and
 * returns the first reason found. A path that cannot be checked or resolved counts as a reason
 * too; an empty list gives none.
 */
#include "core/program_ownership.h"

#include <sys/stat.h>

#include "os/file.h"
#include "os/file_rights.h"

namespace desktop {

namespace {

// The path and each folder above it, up to "/".
std::vector<std::string> chain(const std::string& path) {
    // "/opt/tarn/" gives "/opt/tarn", "/opt" and "/". Trailing slashes go first, or the same
    // folder would appear twice.
    std::vector<std::string> out;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    for (;;) {
        out.push_back(p);
        if (p == "/") break;
        const size_t slash = p.rfind('/');
        if (slash == std::string::npos) break;
        // A slash at 0 means the parent is the root, where substr would give an empty text.
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
    return out;
}

std::optional<std::string> chain_reason(const std::string& path) {
    for (const auto& p : chain(path)) {
        auto owner = os::file_rights(p);
        if (!owner) return "cannot check " + p + ": " + owner.error().text();
        if (owner->uid != 0) return p + " is not owned by root";
        // A link cannot be changed, only replaced, which its folder's rights decide.
        if (!owner->is_symlink && (owner->mode & (S_IWGRP | S_IWOTH)) != 0) {
            return p + " may be changed by users other than root";
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> unsafe_program_reason(const std::vector<std::string>& programs) {
    for (const auto& program : programs) {
        if (program.empty() || program.front() != '/') return program + " is not an absolute path";
        if (auto reason = chain_reason(program)) return reason;
        auto real = os::real_path(program);
        if (!real) return "cannot resolve " + program + ": " + real.error().text();
        // A link can lead through folders that the written path does not name, and their rights
        // count as well.
        if (*real != program) {
            if (auto reason = chain_reason(*real)) return reason;
        }
    }
    return std::nullopt;
}

}  // namespace desktop
