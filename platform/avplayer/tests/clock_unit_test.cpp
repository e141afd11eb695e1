// The clock on its own: stamp arithmetic across the 2^33 wrap, time lines, and the pause.
#include "clock.h"

#include <gtest/gtest.h>

#include <thread>

using namespace avp;

TEST(PtsArithmetic, DifferencesTakeTheShortWayRoundTheWrap)
{
    struct Case {
        int64_t a, b, diff;
    };
    const Case cases[] = {
        {100, 40, 60},
        {40, 100, -60},
        {10, kPtsModulo - 10, 20},       // just after the wrap minus just before
        {kPtsModulo - 10, 10, -20},
        {kPtsModulo / 2 - 1, 0, kPtsModulo / 2 - 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ptsDiff(c.a, c.b), c.diff) << c.a << " - " << c.b;
    EXPECT_EQ(ptsWrap(kPtsModulo + 5), 5);
    EXPECT_EQ(ptsWrap(-5), kPtsModulo - 5);
}

TEST(Clock, StampsJoinOneTimeLineUntilOneJumpsMoreThanASecond)
{
    Clock clock;
    uint64_t audio = 0, video = 0;
    clock.place(kPtsModulo - 9000, audio, Clock::Stamp::Fresh, false); // the reference, 0.1 s before the wrap
    clock.place(9000, video, Clock::Stamp::Fresh, false); // 0.2 s later, across the wrap: joins
    EXPECT_EQ(audio, video);
    int64_t now = 0;
    uint64_t epoch = 0;
    EXPECT_FALSE(clock.now(now, epoch)) << "nothing heard or shown yet";
    clock.heard(audio, kPtsModulo - 9000);
    ASSERT_TRUE(clock.now(now, epoch));
    EXPECT_EQ(epoch, audio);

    const uint64_t before = video;
    clock.place(ptsWrap(now + 2 * kTicksPerSecond), video, Clock::Stamp::Jumped, false); // a new time line
    EXPECT_NE(video, before);
    EXPECT_FALSE(clock.now(now, epoch)) << "stopped until the new time line is heard";
    // The sound still runs on its old time line: it stays there and does not move the clock.
    const uint64_t old = audio;
    clock.place(kPtsModulo - 5000, audio, Clock::Stamp::Continues, false);
    EXPECT_EQ(audio, old);
    clock.heard(audio, kPtsModulo - 5000);
    EXPECT_FALSE(clock.now(now, epoch));
    const int64_t second = ptsWrap(9000 + 2 * kTicksPerSecond);
    clock.place(second, audio, Clock::Stamp::Jumped, false); // the sound reaches the new time line: joins it
    EXPECT_EQ(audio, video);

    // A stamp that runs on from its own but lies far from the clock keeps the time line
    // (it catches up); a decoder that starts joins wherever its stamps are.
    const uint64_t current = audio;
    clock.place(ptsWrap(second + 3 * kTicksPerSecond), audio, Clock::Stamp::Continues, false);
    EXPECT_EQ(audio, current);
    uint64_t late = 0;
    clock.place(ptsWrap(second - 5 * kTicksPerSecond), late, Clock::Stamp::Fresh, false);
    EXPECT_EQ(late, current);

    // A discontinuity flag with a stamp near the clock keeps the time line.
    const uint64_t kept = audio;
    clock.heard(audio, second);
    clock.place(second + 900, audio, Clock::Stamp::Continues, true);
    EXPECT_EQ(audio, kept);
    clock.place(second + 30 * kTicksPerMs * 10, audio, Clock::Stamp::Continues, true); // 300 ms off, flagged: new
    EXPECT_NE(audio, kept);
}

TEST(Clock, APausedClockHoldsItsTime)
{
    Clock clock;
    uint64_t epoch = 0;
    clock.place(1000, epoch, Clock::Stamp::Fresh, false);
    clock.heard(epoch, 1000);
    clock.setPaused(true);
    int64_t first = 0, second = 0;
    uint64_t e = 0;
    ASSERT_TRUE(clock.now(first, e));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(clock.now(second, e));
    EXPECT_EQ(first, second);
    clock.heard(epoch, 500000); // the voice is held too: reports are ignored
    ASSERT_TRUE(clock.now(second, e));
    EXPECT_EQ(first, second);
    clock.setPaused(false);
    ASSERT_TRUE(clock.now(second, e));
    EXPECT_GE(ptsDiff(second, first), 0);
    EXPECT_LT(ptsDiff(second, first), 10 * kTicksPerSecond);
}

TEST(Clock, WithoutSoundItStartsFromTheFirstPicture)
{
    Clock clock;
    uint64_t epoch = 0;
    clock.place(4000, epoch, Clock::Stamp::Fresh, false);
    clock.firstPicture(epoch, 4000);
    int64_t now = 0;
    uint64_t e = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!clock.now(now, e) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(clock.now(now, e));
    EXPECT_GE(ptsDiff(now, 4000), 0) << "runs on from the first picture's stamp";
}
