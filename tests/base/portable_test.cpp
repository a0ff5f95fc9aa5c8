/*
 * Checks a strict text-to-double parser and a thread wrapper whose body can be woken from a sleep
 * by a stop request. The thread tests sleep for an hour at a time, so a lost wake-up shows as a
 * hang and not as a wrong value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include "base/float_parse.h"
#include "base/stop_thread.h"

using namespace nuvemo::base;
using namespace std::chrono_literals;

TEST(ParseFloat, ReadsWhatFromCharsReads) {
  struct Case {
    std::string in;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"1.5", 1.5},
      {"-2e3", -2000.0},
      {"0", 0.0},
      {"1715000000.999", 1715000000.999},
      {"1E-3", 0.001},
      {"inf", INFINITY},
      {"1e400", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"-", std::nullopt},
      {"1.5abc", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseFloat(c.in), c.want) << c.in;
    double ref = 0;
    auto [end, ec] = std::from_chars(c.in.data(), c.in.data() + c.in.size(), ref);
    // Success alone is not enough: for "1.5abc" from_chars reports no error but stops after three
    // characters, so end falls short and whole is false.
    bool whole = ec == std::errc() && end == c.in.data() + c.in.size();
    EXPECT_EQ(parseFloat(c.in).has_value(), whole) << c.in << ": differs from std::from_chars";
  }
  // Negative zero compares equal to 0.0 and NaN is unequal even to itself, so neither can be
  // checked through the table.
  auto negZero = parseFloat("-0.0");
  ASSERT_TRUE(negZero);
  EXPECT_TRUE(std::signbit(*negZero));
  auto nan = parseFloat("nan");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(StopThread, StopWakesASleepingBodyAndJoinsIt) {
  std::atomic<bool> woke{false};
  StopThread t([&](StopFlag& stop) { woke = stop.sleepFor(1h); });
  ASSERT_TRUE(t.joinable());
  t.stop();  // hangs until the test's time limit if the sleep is not woken
  EXPECT_TRUE(woke);
  EXPECT_FALSE(t.joinable());

  StopFlag idle;
  EXPECT_FALSE(idle.sleepFor(1ms)) << "a sleep without a stop request runs out";
}

TEST(StopThread, GoingOutOfScopeOrBeingReplacedStopsTheThread) {
  std::atomic<int> ended{0};
  auto untilStopped = [&](StopFlag& stop) {
    while (!stop.sleepFor(1h)) {}
    ++ended;
  };
  { StopThread t(untilStopped); }
  EXPECT_EQ(ended, 1);

  StopThread t(untilStopped);
  std::atomic<bool> go{false};
  t = StopThread([&] {  // a body that takes no flag
    while (!go) std::this_thread::sleep_for(1ms);
    ++ended;
  });
  // The new body is still waiting for go, so the second count can only come from the old thread.
  EXPECT_EQ(ended, 2) << "the replaced thread was stopped and joined";
  go = true;
  // The body refers to go, which is destroyed before t, so it must end here.
  t.join();
  EXPECT_EQ(ended, 3);
}
