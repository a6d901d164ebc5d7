/*
 * Checks two pieces that sit between the system and the event handler: the filter that turns raw
 * key events into single presses and releases, and the queue that carries events from other
 * threads to the loop. The filter is given made-up times, so no real key or clock is needed. The
 * queue is filled by real threads and read after they have all been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/event_queue.h"
#include "core/hot_key_filter.h"

namespace {

using namespace desktop;

TEST(HotKey, HoldingTheKeysGivesOnePressAndOneRelease) {
    // With detectable auto-repeat: presses only while held.
    HotKeyRepeatFilter f;
    std::vector<std::optional<HotKeyState>> got;
    // Twenty presses at times 100 to 119 and one release at 200 give 21 answers, of which only the
    // first and the last may hold a state.
    for (int i = 0; i < 20; ++i) got.push_back(f.on_key(true, 100 + i));
    got.push_back(f.on_key(false, 200));
    int presses = 0, releases = 0;
    for (const auto& g : got) {
        // Comparing an empty optional with a state is false, so events the filter swallowed add
        // nothing to either count.
        presses += g == HotKeyState::pressed;
        releases += g == HotKeyState::released;
    }
    EXPECT_EQ(got.front(), HotKeyState::pressed);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);

    // Without it: each repeat is a release and a press at the same time.
    HotKeyRepeatFilter g;
    presses = 0;
    EXPECT_EQ(g.on_key(true, 10), HotKeyState::pressed);
    // Each repeat's release and press carry the same time t, which sets them apart from letting go
    // and pressing again, as at 40 and 50 below.
    for (uint64_t t = 11; t < 30; ++t) {
        g.on_key(false, t);
        presses += g.on_key(true, t) == HotKeyState::pressed;
    }
    g.on_key(false, 40);
    EXPECT_EQ(presses, 0);
    // A new press after a real release counts again; a stray release does nothing.
    EXPECT_EQ(g.on_key(true, 50), HotKeyState::pressed);
    EXPECT_EQ(g.on_key(false, 51), HotKeyState::released);
    EXPECT_EQ(g.on_key(false, 52), std::nullopt);
}

TEST(EventQueue, EventsFromManyThreadsArriveInTheOrderEachSentThem) {
    std::atomic<int> wakes = 0;
    EventQueue q;
    q.set_wake([&] { ++wakes; });
    std::vector<std::thread> threads;
    // An id holds both sender and position: 2037 is event 37 of thread 2. With 500 events a
    // thread, the ranges never overlap.
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&q, t] {
            for (uint32_t i = 0; i < 500; ++i)
                q.send(HotKeyEvent{t * 1000 + i, HotKeyState::pressed});
        });
    }
    for (auto& t : threads) t.join();
    std::vector<uint32_t> last(4, 0);
    std::vector<bool> seen(4, false);
    size_t count = 0;
    for (const auto& e : q.take_all()) {
        const uint32_t id = std::get<HotKeyEvent>(e).id;
        const uint32_t t = id / 1000, i = id % 1000;
        // A thread's first event has position 0 and nothing to compare with; without `seen`, the
        // check 0 > 0 would fail.
        if (seen[t]) {
            EXPECT_GT(i, last[t]);
        }
        seen[t] = true;
        last[t] = i;
        ++count;
    }
    // Strictly rising positions rule out duplicates within a thread, so a total of 4 × 500 also
    // means that no event was lost.
    EXPECT_EQ(count, 2000u);
    // Only a lower bound is asked for, so one wake may stand for many events.
    EXPECT_GE(wakes.load(), 1);
    EXPECT_TRUE(q.take_all().empty());

    q.close();
    // After close, send reports false and drops the event, so a late sender can tell that nobody
    // will take it.
    EXPECT_FALSE(q.send(MenuEvent{"quit"}));
    EXPECT_TRUE(q.take_all().empty());
}

}  // namespace
