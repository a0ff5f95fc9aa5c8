// The pacer of `--jobs auto`: more requests at once while the acknowledged rate grows, half
// as many after a refusal, and sessions admitted within the limit and the memory budget.
#include "importer/upload_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace nuvemo::importer {
namespace {

using namespace std::chrono_literals;
using Clock = UploadPacer::Clock;

class PacerTest : public ::testing::Test {
 protected:
  PacerSettings settings(int initial, int ceiling, uint64_t budget = 1ull << 30) {
    return PacerSettings{initial, ceiling, budget, 50ms, [this] { return t_; }};
  }
  // One round trip: as many requests as the limit allows go out, `rtt` passes, and all
  // are acknowledged with `total` bytes between them.
  void round(UploadPacer& p, uint64_t total, Clock::duration rtt = 50ms) {
    std::vector<Clock::time_point> sent;
    for (int i = p.limit(); i > 0; --i) sent.push_back(*p.beginRequest(bg_));
    t_ += rtt;
    for (auto s : sent) p.endRequest(s, RequestSignal::Acknowledged, total / sent.size());
  }
  // Whether a session of `cost` bytes is admitted within 20 ms.
  bool admits(UploadPacer& p, uint64_t cost) {
    auto [ctx, cancel] = bg_.withTimeout(20ms);
    bool ok = p.openSession(ctx, cost);
    cancel();
    return ok;
  }

  Clock::time_point t_{std::chrono::seconds(1000)};
  base::Context bg_ = base::Context::background();
};

TEST_F(PacerTest, RisesByOneWhileTheRateGrowsAndHoldsWhenItDoesNot) {
  UploadPacer p(settings(4, 8));
  // Bound by the round trip: every request more adds its bytes to the rate.
  std::vector<int> limits;
  for (int r = 0; r < 6; ++r) {
    round(p, static_cast<uint64_t>(p.limit()) * 65536);
    limits.push_back(p.limit());
  }
  EXPECT_EQ(limits, (std::vector<int>{5, 6, 7, 8, 8, 8}));  // never past the ceiling

  // A saturated link: more requests at once bring no more bytes.
  UploadPacer flat(settings(4, 32));
  round(flat, 4 * 65536);
  ASSERT_EQ(flat.limit(), 5);
  for (int r = 0; r < 5; ++r) round(flat, 4 * 65536);
  EXPECT_EQ(flat.limit(), 5);
}

TEST_F(PacerTest, StopsRisingOnceTheAnswersSlowDown) {
  // Each round trip 3 % slower than the one before: the rate still grows for a while, but
  // from a fifth over the best wait on, more at once would only queue.
  UploadPacer p(settings(4, 32));
  auto rtt = std::chrono::duration<double, std::milli>(50);
  for (int r = 0; r < 12; ++r, rtt *= 1.03) {
    round(p, static_cast<uint64_t>(p.limit()) * 65536, std::chrono::duration_cast<Clock::duration>(rtt));
  }
  EXPECT_EQ(p.limit(), 11);  // raised in the seven rounds up to 1.03^6, held after
}

TEST_F(PacerTest, HalvesOnceARoundOnRefusalsAndFailures) {
  UploadPacer p(settings(16, 32));
  auto early = *p.beginRequest(bg_);  // sent before the cut
  auto first = *p.beginRequest(bg_);
  t_ += 10ms;
  p.endRequest(first, RequestSignal::Congested, 65536);
  EXPECT_EQ(p.limit(), 8);
  // Its companions of the same round answer the same: no second cut for them.
  p.endRequest(early, RequestSignal::Congested, 65536);
  EXPECT_EQ(p.limit(), 8);
  // Answers that say nothing about the load change nothing.
  auto neutral = *p.beginRequest(bg_);
  p.endRequest(neutral, RequestSignal::Neutral, 65536);
  EXPECT_EQ(p.limit(), 8);
  // A request sent after the cut and refused again halves again, down to one at most.
  for (int want : {4, 2, 1, 1}) {
    t_ += 10ms;
    auto later = *p.beginRequest(bg_);
    t_ += 10ms;
    p.endRequest(later, RequestSignal::Congested, 65536);
    EXPECT_EQ(p.limit(), want);
  }
  // And it grows again from there, once enough answers measure the rate.
  for (int r = 0; r < 4; ++r) round(p, 65536);
  EXPECT_EQ(p.limit(), 2);
}

TEST_F(PacerTest, AdmitsSessionsWithinTheLimitAndTheMemoryBudget) {
  UploadPacer p(settings(2, 32, 100));
  EXPECT_TRUE(admits(p, 150));  // alone, a session larger than the budget still runs
  EXPECT_FALSE(admits(p, 1));   // but nothing beside it
  p.closeSession(150);
  EXPECT_TRUE(admits(p, 60));
  EXPECT_FALSE(admits(p, 41));  // 101 bytes open would pass the budget
  EXPECT_TRUE(admits(p, 40));
  EXPECT_FALSE(admits(p, 0));  // two sessions: the limit
  // One sleeping out a Retry-After leaves room for another.
  p.pauseSession();
  EXPECT_TRUE(admits(p, 0));
  p.resumeSession();
  EXPECT_FALSE(admits(p, 0));

  // Requests wait for the limit too, and go as soon as one is answered.
  auto a = *p.beginRequest(bg_);
  auto b = *p.beginRequest(bg_);
  auto [ctx, cancel] = bg_.withTimeout(20ms);
  EXPECT_FALSE(p.beginRequest(ctx).has_value());
  cancel();
  p.endRequest(a, RequestSignal::Acknowledged, 1);
  EXPECT_TRUE(p.beginRequest(bg_).has_value());
  (void)b;
}

}  // namespace
}  // namespace nuvemo::importer
