#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "output/list_envelope.h"

namespace nuvemo::output {
namespace {

codec::Value row(std::string path, int64_t n, std::string status) {
  return codec::RecordBuilder()
      .add("Path", "path", std::move(path))
      .add("Count", "count", n)
      .opt("Status", "status", std::move(status))
      .add("Tags", "tags", codec::Value::strings({"a", "b"}))
      .build();
}

// Printed an element at a time, the envelope has the bytes of the whole tree, whatever
// the elements hold: line breaks (YAML literal blocks), escapes, tokens to mask.
TEST(ListEnvelopeTest, SameBytesAsTheWholeEnvelope) {
  const std::vector<codec::Value> rows = {
      row("/h/projects/-a/s1.jsonl", 4, ""),
      row("/h/two\nlines\n\nand a gap", 0, "submitted"),
      row("/h/<&> \"quoted\" \u00e9 \x01", -3, "ready"),
      row("/h/nvt_abcdefghijklmnopqrstuvwxyz0123/s.jsonl", 7, ""),
      row("", 0, ""),
  };
  auto data = [](codec::Value items) {
    return codec::RecordBuilder()
        .add("Items", "items", std::move(items))
        .add("Summary", "summary", codec::RecordBuilder().add("New", "new", 2).build())
        .opt("Notes", "notes", codec::Value::strings({"x: y", "- z"}))
        .build();
  };
  for (Format format : {Format::JSON, Format::YAML}) {
    for (size_t n : {size_t{0}, size_t{1}, rows.size()}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(format)) + " " + std::to_string(n));
      codec::Value whole = codec::Value::array();
      for (size_t i = 0; i < n; ++i) whole.asArray().push_back(rows[i]);
      Meta meta;
      meta.count = static_cast<int>(n);
      std::ostringstream want, got, err;
      ASSERT_TRUE(Writer(format, want, err).OK(data(std::move(whole)), meta));
      ASSERT_TRUE(writeListEnvelope(
          Writer(format, got, err), data(codec::Value::array()), "items", n, [&](size_t i) { return rows[i]; }, meta));
      EXPECT_EQ(got.str(), want.str());
    }
  }
}

TEST(ListEnvelopeTest, TextGoesToTheRendererAndAMissingListIsAnError) {
  std::ostringstream out, err;
  Writer w(Format::Text, out, err);
  w.WithTextRenderer([](std::ostream& os, const codec::Value& d) -> base::Status {
    os << d.asRecord().size() << " fields\n";
    return {};
  });
  ASSERT_TRUE(writeListEnvelope(w, codec::RecordBuilder().add("Items", "items", 1).build(), "items", 3,
                                [](size_t) { return codec::Value(); }));
  EXPECT_EQ(out.str(), "1 fields\n");
  auto missing = writeListEnvelope(Writer(Format::JSON, out, err), codec::RecordBuilder().add("A", "a", 1).build(),
                                   "items", 1, [](size_t) { return codec::Value(); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no list member items");
}

}  // namespace
}  // namespace nuvemo::output
