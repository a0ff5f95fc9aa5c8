/*
 * Checks that editTOMLTables rewrites the tables named by a list of paths and leaves the
 * surrounding text as it was, comments and spacing included. Each case derives a target tree from
 * the same text that is edited, so the two differ at the owned paths alone, then compares the full
 * result. Texts whose owned tables have no header region of their own, and targets that differ
 * elsewhere, must yield an error.
 */
#include <gtest/gtest.h>

#include "codec/toml.h"

using nuvemo::codec::editTOMLTables;
using nuvemo::codec::parseTOML;
using nuvemo::codec::Value;

namespace {

using Paths = std::vector<std::vector<std::string>>;
// Each path is a list of key parts, so the name containing @ is one part that needs quotes in a
// header.
const Paths kOwned = {{"mcp_servers", "nuvemo"}, {"plugins", "nuvemo@nuvemo"}};

// The document with the owned tables set as an install sets them.
Value installed(const std::string& text) {
  // The result is dereferenced unchecked, so callers must pass text that parses.
  Value tree = *parseTOML(text);
  // Assigning a fresh object discards old keys and sub-tables, which is why the stray extra table
  // is gone from the target in the replacement case.
  tree["mcp_servers"]["nuvemo"] = Value::object();
  tree["mcp_servers"]["nuvemo"]["command"] = "npx";
  tree["mcp_servers"]["nuvemo"]["args"] = Value::array({"-y"});
  tree["mcp_servers"]["nuvemo"]["env"]["NUVEMO_AGENT_TOKEN"] = "nvt_new";
  tree["plugins"]["nuvemo@nuvemo"] = Value::object();
  tree["plugins"]["nuvemo@nuvemo"]["enabled"] = true;
  return tree;
}

// Keys come out sorted, args before command, and the env sub-table follows the plain values. No
// bare [mcp_servers] header is added.
const char* kNewServer =
    "[mcp_servers.nuvemo]\nargs = ['-y']\ncommand = 'npx'\n\n[mcp_servers.nuvemo.env]\nNUVEMO_AGENT_TOKEN = "
    "'nvt_new'\n";
const char* kNewPlugin = "[plugins.'nuvemo@nuvemo']\nenabled = true\n";

}  // namespace

TEST(TomlEdit, ReplacesAndAppendsOnlyTheOwnedTables) {
  struct Case {
    std::string name, before, after;
  };
  const std::string head = "# my settings\nmodel = \"o3\"   # fast enough\n\n[mcp_servers.other]\ncommand = \"x\"\n";
  // A missing final line feed is supplied before the separating blank line, while an empty file
  // gets no leading blank line. In the replacement case the new env table moves up beside its
  // parent, ahead of the trailing note, and comments inside the old region are lost.
  const Case cases[] = {
      {"absent: appended after a blank line", head, head + "\n" + kNewServer + "\n" + kNewPlugin},
      {"no final line feed", "model = \"o3\"", std::string("model = \"o3\"\n\n") + kNewServer + "\n" + kNewPlugin},
      {"empty file", "", std::string(kNewServer) + "\n" + kNewPlugin},
      {"replaced where they stand, sub-tables and stray descendants too, comments around kept",
       head +
           "\n# ours below\n[mcp_servers.nuvemo]  # managed\ncommand = \"old\"\nargs = [\n  \"-y\",  # keep going\n]\n"
           "# trailing note\n\n[mcp_servers.nuvemo.env]\nNUVEMO_AGENT_TOKEN = \"nvt_old\"\n\n"
           "[plugins.\"nuvemo@nuvemo\"]\nenabled = false\n\n[profiles.fast]\nmodel = \"o4\"\n\n"
           "[mcp_servers.nuvemo.extra]\nx = 1\n",
       head + "\n# ours below\n" + kNewServer + "# trailing note\n\n" + kNewPlugin +
           "\n[profiles.fast]\nmodel = \"o4\"\n"},
  };
  for (const auto& c : cases) {
    auto out = editTOMLTables(c.before, installed(c.before), kOwned);
    ASSERT_TRUE(out) << c.name << ": " << out.error().text();
    EXPECT_EQ(*out, c.after) << c.name;
  }
}

TEST(TomlEdit, DeletesOwnedTablesAndKeepsTheRest) {
  const std::string text =
      "model = 'o3'\n\n[marketplaces.nuvemo]\nsource = 'Quorvane-AI/Nuvemo'\n\n# servers\n[mcp_servers.nuvemo]\n"
      "command = 'npx'\n\n[mcp_servers.nuvemo.env]\nNUVEMO_AGENT_TOKEN = 'nvt_old'\n\n[mcp_servers.other]\n"
      "command = 'x'\n\n[plugins.'nuvemo@nuvemo']\nenabled = true\n";
  Value target = *parseTOML(text);
  // An owned path absent from the target means deletion, sub-tables included. The parent stays in
  // the target as an empty table, yet the expected text has no header for it.
  target["marketplaces"].asObject().erase("nuvemo");
  target["mcp_servers"].asObject().erase("nuvemo");
  target["plugins"].asObject().erase("nuvemo@nuvemo");
  auto out = editTOMLTables(text, target,
                            {{"marketplaces", "nuvemo"}, {"mcp_servers", "nuvemo"}, {"plugins", "nuvemo@nuvemo"}});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "model = 'o3'\n\n# servers\n[mcp_servers.other]\ncommand = 'x'\n");
}

TEST(TomlEdit, RefusesTablesItCannotReplaceByRegion) {
  // Inline tables and dotted keys define the owned table inside another table's lines, so there is
  // no separate block of lines to swap out.
  const std::string cases[] = {
      "mcp_servers = { nuvemo = { command = \"npx\" } }\n", "[mcp_servers]\nnuvemo.command = \"npx\"\n",
      "mcp_servers.nuvemo.command = \"npx\"\n",
      "mcp_servers = { other = { command = \"x\" } }\n",  // a new header cannot open an inline table
  };
  for (const auto& text : cases) {
    auto out = editTOMLTables(text, installed(text), kOwned);
    EXPECT_FALSE(out) << text << " became:\n" << out.value_or("");
  }
  // A target the owned tables alone cannot reach is refused too.
  Value other = installed("");
  // The key model lies outside both owned paths, so no edit of those tables could produce this
  // target.
  other["model"] = "o3";
  EXPECT_FALSE(editTOMLTables("", other, kOwned));
}
