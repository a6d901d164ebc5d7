/*
 * Cuts a raw command line into arguments, and turns environment variables plus arguments into a
 * Settings. The splitter stands apart from the rest and touches nothing but its input.
 * settings_from_environment hands the interval to settle_reload_interval, which reads both the
 * variable and the option through read_number, so both follow one grammar. The argument vector is
 * edited in place on the way, so this has to run before the words are interpreted, or --reload
 * would still be among them.
 */
#include "cli/command_line.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/data_folder.h"
#include "base/utf8.h"
#include "os/env.h"
#include "table/fold.h"
#include "table/index_file.h"

namespace tarn {

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = line.size();
    if (n == 0) return args;
    // The program name: up to the first blank or tab outside quotes; quotes toggle.
    bool quoted = false;
    while (i < n) {
        char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            break;
        }
        ++i;
    }
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;

    std::string current;
    quoted = false;
    while (i < n) {
        char c = line[i];
        // Ends the argument even when it is empty, so a quoted empty pair in mid-line still counts
        // as one. The whole run of blanks is skipped, so trailing blanks add no argument.
        if ((c == ' ' || c == '\t') && !quoted) {
            args.push_back(std::move(current));
            current.clear();
            while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
            continue;
        }
        if (c == '\\') {
            size_t run = 0;
            while (i < n && line[i] == '\\') ++run, ++i;
            // Backslashes are special only in front of a quote: three and a quote give one
            // backslash and a literal quote, while four give two backslashes and leave the quote
            // for the next turn to open or close quoting.
            if (i < n && line[i] == '"') {
                current.append(run / 2, '\\');
                if (run % 2 == 1) {
                    current.push_back('"');
                    ++i;
                }
            } else {
                current.append(run, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (!quoted) {
                quoted = true;
                ++i;
                continue;
            }
            // Inside quotes, a doubled quote yields one literal quote and quoting stays on.
            if (i + 1 < n && line[i + 1] == '"') {
                current.push_back('"');
                i += 2;
                continue;
            }
            if (i + 1 == n) {
                args.push_back(std::move(current));
                return args;
            }
            quoted = false;
            ++i;
            continue;
        }
        current.push_back(c);
        ++i;
    }
    // An unclosed quote still yields its argument, even an empty one.
    if (!current.empty() || quoted) args.push_back(std::move(current));
    return args;
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<double> read_number(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (equals_ascii_lowered(body, "inf") || equals_ascii_lowered(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (equals_ascii_lowered(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    size_t i = 0, digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    // The grammar is checked: strtod now reads exactly this text, giving infinity past the
    // largest double and 0 below the smallest.
    std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

uint64_t settle_reload_interval(const std::optional<std::string>& env,
                                std::vector<std::string>& args) {
    std::optional<double> value;
    if (env && valid_utf8(*env)) value = read_number(*env);
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--reload") continue;
        size_t remove = 1;
        if (i + 1 < args.size()) {
            remove = 2;
            // An unreadable value is removed too, but leaves the environment's value in force.
            if (auto v = read_number(args[i + 1])) value = v;
        }
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + remove));
        break;
    }
    // Written as a negated comparison so that NaN, which compares false with everything, falls
    // back to 600 along with zero and negatives.
    if (!value || !(*value > 0)) return 600;
    // The cast below drops the fraction: 1.99 minutes are 119.4 seconds and give 119. Infinity
    // must be caught before it, since converting an out-of-range double is undefined.
    double seconds = *value * 60.0;
    // 2^64 as a double: anything at or above it saturates.
    if (seconds >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(seconds);
}

Settings settings_from_environment(std::vector<std::string>& args) {
    Settings settings;
    settings.reload_interval_seconds =
        settle_reload_interval(os::env_get("TARN_RELOAD_MINUTES"), args);
    settings.index_path = index_path(os::env_get("TARN_INDEX"), DataFolderEnv::from_environment());
    settings.verbose = os::env_get("TARN_VERBOSE").has_value();
    // DISPLAY= names no display: a browser started then finds none, or takes the terminal.
    auto names_display = [](const char* name) { return !os::env_get(name).value_or("").empty(); };
    settings.has_display = names_display("DISPLAY") || names_display("WAYLAND_DISPLAY");
    settings.test_seam = os::env_get("TARN_TEST_SEAM").value_or("");
    return settings;
}

}  // namespace tarn
