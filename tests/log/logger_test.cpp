#include <gtest/gtest.h>

#include <sstream>

#include "codec/json.h"
#include "log/logger.h"

using namespace nuvemo;

namespace {
std::vector<codec::Value> entries(const std::string& out) {
  std::vector<codec::Value> v;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) v.push_back(codec::parseJSON(line).value());
  return v;
}
}  // namespace

TEST(Logger, LevelsDecideWhatIsWritten) {
  struct Case {
    int level;
    size_t want;
  };
  for (const Case& c : {Case{0, 2}, Case{1, 4}, Case{2, 5}}) {
    std::ostringstream out;
    auto lg = log::New(out, c.level);
    lg->Tracef("t");
    lg->Debugf("d");
    lg->Debugw("dw", {{"k", 1}});
    lg->Infof("i");
    lg->Warnf("w");
    EXPECT_EQ(entries(out.str()).size(), c.want) << "level " << c.level;
  }
}

TEST(Logger, EntryShapeAndMasking) {
  std::ostringstream out;
  auto lg = log::New(out, 0);
  lg->Infow("token nvt_abcdefghijklmnopqrstuvwx sent", {{"key", "nvk_0123456789abcdef0123456789abcdef"}, {"ms", 12}});
  std::string line = out.str();
  EXPECT_TRUE(line.starts_with("{\"level\":\"info\",\"timestamp\":\"")) << line;
  EXPECT_NE(line.find("\"message\":\"token nvt_abcd_REDACTED "
                      "sent\",\"service\":\"nuvcli\",\"key\":\"nvk_0123_REDACTED\",\"ms\":12}\n"),
            std::string::npos)
      << line;
  auto e = entries(line).at(0);
  std::string ts = e.getString("timestamp");
  ASSERT_EQ(ts.size(), 23u) << ts;
  EXPECT_EQ(ts[10], ' ');
  EXPECT_EQ(ts[19], '.');
}
