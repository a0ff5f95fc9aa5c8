/*
 * Pins down the exact text shown for a platform list and an install report, and how the yes/no
 * prompt reads its answers. Rows and reports are built as structs, turned into a codec::Value by
 * listData or toValue, and rendered into a string stream. Because whole strings are compared, a
 * change in spacing, marks or line order fails here.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "plugin/render.h"
#include "plugin/report.h"

namespace nuvemo::plugin {
namespace {

// A renderer that reports failure marks the test as failed, yet the text is still returned so the
// comparison can show what was written.
std::string renderListText(const codec::Value& v) {
  std::ostringstream out;
  EXPECT_TRUE(renderList(out, v));
  return out.str();
}

std::string renderInstallText(const codec::Value& v) {
  std::ostringstream out;
  EXPECT_TRUE(renderInstall(out, v));
  return out.str();
}

TEST(RenderList, ColumnsAndTokenStates) {
  // The rows cover the optional parts one by one: a token state is shown for "mismatch" but not
  // for "match" or an empty state, a missing agent gives a dash, and a hook state of kHookOK adds
  // nothing.
  std::vector<PlatformInfo> rows{
      {"claude-desktop", "Claude Desktop", true, "/h/cd/claude_desktop_config.json", true,
       registeredItem{"agt_1", "nvt_abcd", "connected", "", "", "match"}, std::nullopt, std::nullopt},
      {"workbuddy", "WorkBuddy", false, "/h/wb/mcp.json", false,
       registeredItem{"agt_2", "nvt_efgh", "connected", "", "", "mismatch"}, std::nullopt, std::nullopt},
      {"cursor", "Cursor", false, "/é/ü", false, registeredItem{"agt_3", "nvt_x", "", "", "", ""}, std::nullopt,
       std::nullopt},
      {"codex", "Codex", false, "", false, std::nullopt, std::nullopt, HookState{kHookOK, "", ""}},
      {"codex", "Codex", true, "/h/cx/config.toml", true, std::nullopt, std::nullopt,
       HookState{kHookOffRuntime, "rebuilt", "Run `nuvcli plugin repair-runtime` to fix"}},
  };
  // Names are padded to 15 and paths to 30, counted in characters and not bytes: /é/ü takes four
  // places although it is six bytes in UTF-8. The first path has 32 characters, so it pushes the
  // rest of its line to the right and is not cut.
  EXPECT_EQ(renderListText(listData(rows)),
            "✓ claude-desktop  /h/cd/claude_desktop_config.json nuvcli=true  cloud=agt_1 (nvt_abcd)\n"
            "✗ workbuddy       /h/wb/mcp.json                 nuvcli=false  cloud=agt_2 (nvt_efgh) token:mismatch\n"
            "✗ cursor          /é/ü                           nuvcli=false  cloud=agt_3 (nvt_x)\n"
            "✗ codex                                          nuvcli=false  cloud=—\n"
            "✓ codex           /h/cx/config.toml              nuvcli=true  cloud=—  hooks=runtime-mismatch (Run "
            "`nuvcli plugin repair-runtime` to fix)\n");
  // A value of the wrong shape is not an error: the renderer still reports success and says there
  // are no platforms.
  EXPECT_EQ(renderListText(codec::Value("other")), "no platforms\n");
}

TEST(RenderInstall, MarksPerEntryKind) {
  InstallReport report;
  // The last two lists are positional: warnings first, then next steps. Swapping them would turn
  // the arrow line into a warning and bring in the doctor advice.
  report.installed.push_back({"workbuddy", "agt_1", "src_1", "nvt_abcd", "/h/wb/mcp.json", "", {}, {"trust it"}});
  report.installed.push_back(
      {"codex", "agt_2", "src_2", "nvt_efgh", "/h/.codex/config.toml", "", {"hook missing"}, {}});
  report.skipped.push_back({"cursor", "not detected"});
  report.failed.push_back({"Codex", {"invalid_args", 0, "unknown platform \"Codex\"", ""}});
  EXPECT_EQ(renderInstallText(toValue(report)),
            "✓ workbuddy  agent=agt_1  token=nvt_abcd  config=/h/wb/mcp.json\n"
            "  → trust it\n"
            "✓ codex  agent=agt_2  token=nvt_efgh  config=/h/.codex/config.toml\n"
            "  ⚠ warning: hook missing\n"
            "—  cursor skipped: not detected\n"
            "✗ Codex failed: [invalid_args] unknown platform \"Codex\"\n"
            "\n"
            "Restart the affected Agent for the changes to take effect.\n"
            "Run `nuvcli doctor` to confirm the install — at least one entry above carries a warning.\n");

  // Nothing was installed, so the restart advice must not appear.
  InstallReport skippedOnly;
  skippedOnly.skipped.push_back({"cursor", "not detected"});
  EXPECT_EQ(renderInstallText(toValue(skippedOnly)), "—  cursor skipped: not detected\n");
  EXPECT_EQ(renderInstallText(codec::Value::object()), "(no install report)\n");
}

// What the backend sent (agent ids, error messages) is printed with control characters
// escaped, so it cannot clear the screen, set the title or write the clipboard.
TEST(RenderText, ServerFieldsCannotDriveTheTerminal) {
  // The escape byte comes out as the four visible characters \x1b, and the rest of the sequence
  // stays as plain text.
  std::vector<PlatformInfo> rows{{"cursor", "Cursor", true, "/h/c/mcp.json", true,
                                  registeredItem{"agt_\x1b[2J", "nvt_\x07", "connected", "", "", "match"}, std::nullopt,
                                  std::nullopt}};
  EXPECT_EQ(renderListText(listData(rows)),
            "✓ cursor          /h/c/mcp.json                  nuvcli=true  cloud=agt_\\x1b[2J (nvt_\\x07)\n");
  InstallReport report;
  report.failed.push_back({"cursor", {"auth", 30001, "bad key \x1b]52;c;ZXZpbA==\x07", ""}});
  EXPECT_EQ(renderInstallText(toValue(report)), "✗ cursor failed: [auth] bad key \\x1b]52;c;ZXZpbA==\\x07\n");
}

TEST(Prompt, AnswersAndReadErrors) {
  struct Case {
    const char* input;
    int want;  // 1 yes, 0 no, -1 error
  };
  // Blanks and letter case are ignored, but "yep" is not a yes. Input that ends before a newline
  // is an error, even when it already holds "y".
  const Case cases[] = {{"y\n", 1}, {"  YES \n", 1}, {"yep\n", 0}, {"\n", 0}, {"n\n", 0}, {"", -1}, {"y", -1}};
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream err;
    auto got = streamPrompt(in, err)("Cursor not detected on this machine. Continue anyway?");
    EXPECT_EQ(got ? static_cast<int>(*got) : -1, c.want) << c.input;
    // The question is written before the answer is read, so it appears in the error cases too.
    EXPECT_EQ(err.str(), "Cursor not detected on this machine. Continue anyway? [y/N]: ");
  }
  // With true there is no prompt at all: the result is empty and has to be tested before it is
  // called.
  EXPECT_EQ(buildPrompt(true), nullptr);
}

}  // namespace
}  // namespace nuvemo::plugin
