// The hook merge and removal shared by the Cursor and Devin integrations.
#include <gtest/gtest.h>

#include "codec/json.h"
#include "plugin/hosts/cursor_devin.h"
#include "plugin/toolkit/hooks.h"

namespace nuvemo::plugin {
namespace {

using codec::Value;

// Parses JSON text into a Value, runs the merge or removal on that Value in place, and compares
// the compact text that comes out. A merge puts one managed entry at the end of each event list
// the host needs and fails on a shape it can't extend. Removal drops the managed entries and
// returns whether there were any. Both depend on telling a managed command from a user's own,
// which has a table of its own here.
Value parse(const std::string& text) {
  auto v = codec::parseJSON(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// Object keys come out sorted whatever order they had in the input, so the wanted strings put
// "hooks" before "version" even where the input has them the other way round.
std::string compact(const Value& v) { return codec::writeJSON(v); }

TEST(HookMerge, CursorTable) {
  const std::string managedStop = R"({"command":"npx -y @nuvemo/cursor@latest hook stop"})";
  // Ends in a comma because "stop" sorts after these three events and is always written next. A
  // user event such as beforeShellExecution sorts before them, so its case places it in front.
  const std::string managedRest = R"("postToolUse":[{"command":"npx -y @nuvemo/cursor@latest hook postToolUse"}],)"
                                  R"("preCompact":[{"command":"npx -y @nuvemo/cursor@latest hook preCompact"}],)"
                                  R"("sessionStart":[{"command":"npx -y @nuvemo/cursor@latest hook sessionStart"}],)";
  struct Case {
    const char* name;
    std::string in;
    std::string want;  // compact JSON of the merged document
  };
  const Case cases[] = {
      {"empty document gains version 1 and the four events", "{}",
       R"({"hooks":{)" + managedRest + R"("stop":[)" + managedStop + R"(]},"version":1})"},
      {"a version of the user's stays", R"({"version":2})",
       R"({"hooks":{)" + managedRest + R"("stop":[)" + managedStop + R"(]},"version":2})"},
      {"null hooks become an object", R"({"hooks":null,"version":1})",
       R"({"hooks":{)" + managedRest + R"("stop":[)" + managedStop + R"(]},"version":1})"},
      {"user hooks stay first, other events stay",
       R"({"version":1,"hooks":{"stop":[{"command":"./audit.sh"}],"beforeShellExecution":[{"command":"./guard.sh"}]}})",
       R"({"hooks":{"beforeShellExecution":[{"command":"./guard.sh"}],)" + managedRest +
           R"("stop":[{"command":"./audit.sh"},)" + managedStop + R"(]},"version":1})"},
      {"an older managed entry, pinned version or extra option, is replaced",
       R"({"version":1,"hooks":{"stop":[{"command":"npx -y @nuvemo/cursor@0.3.1 hook stop"},{"command":"./audit.sh"},)"
       R"({"command":"node x.js --from=@nuvemo/cursorish"}]}})",
       R"({"hooks":{)" + managedRest + R"("stop":[{"command":"./audit.sh"},)" + managedStop + R"(]},"version":1})"},
      {"non-object elements are kept", R"({"version":1,"hooks":{"stop":["raw",7]}})",
       R"({"hooks":{)" + managedRest + R"("stop":["raw",7,)" + managedStop + R"(]},"version":1})"},
  };
  // The second merge runs on the first one's output, so it meets its own managed entries. They
  // have to be replaced, not joined by another copy, for the text to stay equal.
  for (const auto& c : cases) {
    Value doc = parse(c.in);
    ASSERT_TRUE(mergeCursorHooks(doc)) << c.name;
    EXPECT_EQ(compact(doc), c.want) << c.name;
    ASSERT_TRUE(mergeCursorHooks(doc)) << c.name;
    EXPECT_EQ(compact(doc), c.want) << c.name << " (merging twice changes nothing)";
  }
}

// Of the three entries, the first and third are managed, under different package names and
// versions. Both go, my-logger stays, and one new entry is appended. Its show_output is false
// although an old entry had true, so options on a managed entry are not carried over.
TEST(HookMerge, DevinReplacesBothPackageNames) {
  Value doc = parse(
      R"({"hooks":{"pre_user_prompt":[{"command":"npx -y @nuvemo/windsurf@latest hook pre_user_prompt","show_output":true},)"
      R"({"command":"my-logger"},{"command":"npx -y @nuvemo/devin@0.1.0 hook pre_user_prompt"}]},"other":true})");
  ASSERT_TRUE(mergeDevinHooks(doc));
  EXPECT_EQ(
      compact(*doc.find("hooks")->find("pre_user_prompt")),
      R"([{"command":"my-logger"},{"command":"npx -y @nuvemo/devin@latest hook pre_user_prompt","show_output":false}])");
  const char* events[] = {"pre_user_prompt", "post_run_command", "post_read_code", "post_cascade_response",
                          "post_cascade_response_with_transcript"};
  // The managed entry is the last of its list, after any user entries, so back() finds it in
  // pre_user_prompt as well as in the four events that the input lacked.
  for (const char* e : events) {
    const auto& list = doc.find("hooks")->find(e)->asArray();
    EXPECT_EQ(list.back().getString("command"), std::string("npx -y @nuvemo/devin@latest hook ") + e);
  }
  EXPECT_EQ(doc.find("hooks")->asObject().size(), 5u);
  EXPECT_EQ(doc.find("version"), nullptr) << "Devin's hook file carries no version";
  EXPECT_TRUE(doc.find("other")->asBool());
}

// A value of the wrong type stops the merge with the path of the offending key, whereas null hooks
// are accepted in CursorTable. A lone hook object under "stop" is not wrapped in an array for the
// user.
TEST(HookMerge, UnsupportedShapes) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {R"({"hooks":[]})", "hooks must be an object"},
      {R"({"hooks":"x"})", "hooks must be an object"},
      {R"({"hooks":{"stop":{"command":"x"}}})", "hooks.stop must be an array"},
      {R"({"hooks":{"sessionStart":"npx"}})", "hooks.sessionStart must be an array"},
  };
  for (const auto& c : cases) {
    Value doc = parse(c.in);
    auto st = mergeCursorHooks(doc);
    ASSERT_FALSE(st) << c.in;
    EXPECT_EQ(st.error().text(), c.want);
  }
}

TEST(HookRemoval, ManagedCommandTest) {
  struct Case {
    const char* command;
    bool managed;
  };
  // The package must stand as a word of its own: case, quotes, tabs, newlines and a version suffix
  // don't matter, and neither does a missing "hook" argument. A longer name such as cursorish, the
  // package inside a --from= option, and the memory-mcp package don't count.
  const Case cases[] = {
      {"npx -y @nuvemo/cursor@latest hook stop", true}, {"npx -y @nuvemo/cursor hook stop", true},
      {"NPX -Y @Nuvemo/Devin@1.2.3 hook x", true},      {"npx -y '@nuvemo/windsurf@latest' hook x", true},
      {"npx -y \"@nuvemo/cursor\" hook x", true},       {"npx\t-y\n@nuvemo/devin", true},
      {"node x.js --from=@nuvemo/cursor", false},       {"npx -y @nuvemo/cursorish hook stop", false},
      {"npx -y @nuvemo/memory-mcp@latest", false},      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isManagedNuvemoHookCommand(c.command), c.managed) << c.command;
}

// "hooks" maps events to lists, while "lifecycleHooks" is itself a list. In both, elements that
// aren't managed stay, including the bare string "raw", and so does an event whose value isn't a
// list, such as "odd".
TEST(HookRemoval, BothSectionsAndBothForms) {
  Value doc = parse(
      R"({"hooks":{"stop":[{"command":"./audit.sh"},{"command":"npx -y @nuvemo/cursor@latest hook stop"}],)"
      R"("postToolUse":[{"command":"node x.js --from=@nuvemo/cursor"}],"odd":"kept"},)"
      R"("lifecycleHooks":[{"command":"npx -y @nuvemo/devin@latest hook y"},{"command":"keep"},"raw"],"version":1})");
  ASSERT_TRUE(removeNuvemoHooks(doc));
  EXPECT_EQ(compact(doc),
            R"({"hooks":{"odd":"kept","postToolUse":[{"command":"node x.js --from=@nuvemo/cursor"}],)"
            R"("stop":[{"command":"./audit.sh"}]},"lifecycleHooks":[{"command":"keep"},"raw"],"version":1})");
  EXPECT_FALSE(removeNuvemoHooks(doc)) << "nothing left to drop";
  // Sections of the wrong type count as having nothing to remove, where the merge would report an
  // error.
  Value other = parse(R"({"hooks":"not a map","lifecycleHooks":3})");
  EXPECT_FALSE(removeNuvemoHooks(other));
}

}  // namespace
}  // namespace nuvemo::plugin
