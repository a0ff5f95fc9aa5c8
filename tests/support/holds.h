#pragma once
// EXPECT_THAT(cursorConfigPath(), Holds(want)): compares what an expected-like result holds.
// A result holding an error fails that one expectation, with the error's text, where `*result`
// would end the whole test binary.
#include <gmock/gmock.h>

namespace nuvemo::testing {

MATCHER_P(Holds, want, "holds " + ::testing::PrintToString(want)) {
  if (!arg) {
    if constexpr (requires { arg.error().text(); }) *result_listener << "holds the error: " << arg.error().text();
    else *result_listener << "holds no value";
    return false;
  }
  return ::testing::ExplainMatchResult(::testing::Eq(want), *arg, result_listener);
}

}  // namespace nuvemo::testing
