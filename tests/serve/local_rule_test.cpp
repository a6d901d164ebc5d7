/*
 * Pins the rule that decides from the Host and Origin values and the bound port whether a request
 * is local. The first test looks at single values, the second at whole requests, where both lists
 * must agree.
 */
#include "serve/local_rule.h"

#include <gtest/gtest.h>

namespace {

using Values = std::vector<std::string>;

TEST(LocalRule, HostValues) {
    struct Case {
        const char* value;
        bool local;
    } cases[] = {
        {"localhost:80", true},
        {"[::1]:443", true},
        {"127.0.0.1", true},
        {"127.0.0.1:", true},
        {"http://localhost", true},
        {"LOCALHOST", false},
        {"127.0.0.1.example", false},
        {"192.168.1.5", false},
        {"null", false},
        {"", false},
        {"localhost:8a", false},
        {"[::1]", true},
        {"evil.com:80", false},
        {"localhost.:80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tarn::names_this_machine(c.value), c.local) << c.value;
}

TEST(LocalRule, OriginMustBeHttpAndTheHostValue) {
    const uint16_t port = 8123;
    struct Case {
        Values hosts, origins;
        bool local;
    } cases[] = {
        {{}, {}, true},
        {{"127.0.0.1:8123"}, {}, true},
        {{"127.0.0.1:8123"}, {"http://127.0.0.1:8123"}, true},
        {{"localhost"}, {"http://localhost"}, true},
        {{"localhost:8123"}, {"http://localhost:81"}, false},  // another program's page
        {{"127.0.0.1:8123"}, {"http://127.0.0.1:81"}, false},
        {{"127.0.0.1:8123"}, {"https://127.0.0.1:8123"}, false},
        {{"127.0.0.1:8123"}, {"null"}, false},
        {{"127.0.0.1:8123"}, {""}, false},
        {{"evil.example"}, {"http://evil.example"}, false},
        {{"LOCALHOST:8123"}, {}, false},
        {{"127.0.0.1:8123", "localhost:8123"}, {"http://127.0.0.1:8123"}, false},
        // Without a Host the bound port decides.
        {{}, {"http://127.0.0.1:8123"}, true},
        {{}, {"http://localhost:8123"}, true},
        {{}, {"http://[::1]:8123"}, true},
        {{}, {"http://127.0.0.1:81"}, false},
        {{}, {"http://127.0.0.1"}, false},
        {{}, {"http://127.0.0.1:08123"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarn::request_is_local(c.hosts, c.origins, port), c.local)
            << (c.hosts.empty() ? "-" : c.hosts[0]) << " / "
            << (c.origins.empty() ? "-" : c.origins[0]);
    }
    // Port 80 is the default of http, so an origin without a port fits here, while the same form
    // is refused above for port 8123.
    EXPECT_TRUE(tarn::request_is_local({}, {"http://localhost"}, 80));
}

}  // namespace
