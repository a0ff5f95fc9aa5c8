// Drives the built executable as the desktop application does: arguments in, exit code,
// stdout and stderr out, from a pipe and from a terminal.
#include <gtest/gtest.h>

#include "codec/json.h"
#include "support/test_env.h"

using nuvemo::testing::runHelper;
using nuvemo::testing::RunResult;
using nuvemo::testing::TempDir;

namespace {

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// Output that does not parse marks the test as failed, and the caller goes on with a default
// Value.
nuvemo::codec::Value parseEnvelope(const RunResult& r) {
  auto v = nuvemo::codec::parseJSON(r.out);
  EXPECT_TRUE(v.has_value()) << r.out;
  return v ? *v : nuvemo::codec::Value();
}

}  // namespace

TEST(CommandLine, NoArgumentsPrintsRootHelp) {
  TempDir home;
  RunResult r = runHelper({}, home.str());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.starts_with("Internal sidecar for local history import and Agent integration repair.\n\nUsage:\n"))
      << r.out;
  EXPECT_NE(r.out.find("  plugin      Manage the Nuvemo MCP plugin across local AI Agents\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  import      Cold-start import: scan and upload local AI Agent memory to Nuvemo\n"),
            std::string::npos);
  // The word may not appear anywhere in the help, so a listed completion command would fail here.
  EXPECT_EQ(r.out.find("completion"), std::string::npos);
  EXPECT_NE(r.out.find("--timeout duration"), std::string::npos);
  // The default is shown with both units, as 1m0s and not as 60s or 1m.
  EXPECT_NE(r.out.find("(default 1m0s)"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(CommandLine, GroupsPrintTheirHelp) {
  TempDir home;
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  };
  // The same group help must come from the bare group name, from "help plugin" and from "plugin
  // --help". The last case puts a flag with a value before the group and a shorthand after it, so
  // the parser has to skip "json" when it looks for the command name.
  const Case cases[] = {
      {{"plugin"}, "Manage the Nuvemo MCP plugin across local AI Agents\n"},
      {{"import"}, "Cold-start import: scan and upload local AI Agent memory to Nuvemo\n"},
      {{"import", "conversations"},
       "Import agent conversation sessions (Claude Code, Codex, Hermes, OpenClaw, Markdown, Kimi Code, Tansy)\n"},
      {{"help", "plugin"}, "Manage the Nuvemo MCP plugin across local AI Agents\n"},
      {{"plugin", "--help"}, "Manage the Nuvemo MCP plugin across local AI Agents\n"},
      {{"-h"}, "Internal sidecar"},
      {{"--format", "json", "import", "-v"}, "Cold-start import"},
  };
  for (const auto& c : cases) {
    RunResult r = runHelper(c.args, home.str());
    // Each case has at least one argument, so args[0] exists.
    EXPECT_EQ(r.exitCode, 0) << c.args[0];
    EXPECT_TRUE(r.out.starts_with(c.starts)) << r.out;
  }
  RunResult sub = runHelper({"import", "conversations", "--help"}, home.str());
  EXPECT_NE(sub.out.find("Global Flags:\n      --config string"), std::string::npos) << sub.out;
}

TEST(CommandLine, VersionTextHasFiveLines) {
  TempDir home;
  RunResult r = runHelper({"--version"}, home.str());
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> lines;
  size_t start = 0;
  // Collects the lines that end in a newline and leaves start just after the last one. For "a\nb"
  // that gives one line, with start at 2 while the size is 3, so the comparison of start with the
  // size below fails when text follows the last newline.
  for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(r.out.substr(start, nl - start));
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(start, r.out.size());
  EXPECT_TRUE(lines[0].starts_with("nuvemo-desktop-helper ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("  commit:   "));
  EXPECT_TRUE(lines[2].starts_with("  built:    "));
  EXPECT_TRUE(lines[3].starts_with("  compiler: "));
  EXPECT_TRUE(lines[4].starts_with("  platform: linux/"));
  // The four labels are padded to the same width: "  commit:   " is 2 + 7 + 3 = 12 characters and
  // "  platform: " is 2 + 9 + 1 = 12. Index 12 is therefore where the value begins, and a space
  // there would mean the columns no longer line up.
  for (size_t i = 1; i < 5; ++i) EXPECT_NE(lines[i][12], ' ') << lines[i];
}

TEST(CommandLine, ParserErrorsAreInvalidArgsOnAPipe) {
  TempDir home;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The message depends on which check comes first. "plugin install --format xml" reports the
  // missing argument and not the bad format, so arguments are counted before the format value is
  // judged. The two timeout cases differ as well: "abc" is no duration at all, while "30" is a
  // number without a unit.
  const Case cases[] = {
      {{"nosuchcmd"}, "unknown command \"nosuchcmd\" for \"nuvemo-desktop-helper\""},
      {{"plugin", "nosuch"}, "unknown command \"nosuch\" for \"nuvemo-desktop-helper plugin\""},
      {{"--timeout", "abc", "plugin"},
       "invalid argument \"abc\" for \"--timeout\" flag: time: invalid duration \"abc\""},
      {{"--timeout", "30", "plugin"},
       "invalid argument \"30\" for \"--timeout\" flag: time: missing unit in duration \"30\""},
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"plugin", "install"}, "requires at least 1 arg(s), only received 0"},
      {{"plugin", "install", "--format", "xml"}, "requires at least 1 arg(s), only received 0"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"plugin", "--format"}, "flag needs an argument: --format"},
      {{"--no-prompt=maybe", "plugin"}, "invalid argument \"maybe\" for \"--no-prompt\" flag: want true or false"},
  };
  for (const auto& c : cases) {
    RunResult r = runHelper(c.args, home.str());
    EXPECT_EQ(r.exitCode, 2) << c.message;
    auto env = parseEnvelope(r);
    // The expected text is parsed and written again so that both sides pass through the same
    // writer and spacing cannot make them differ. The message goes through writeJSON first because
    // it contains quotes, as in "nosuchcmd", which must be escaped inside the JSON. value() throws
    // if the expected text itself does not parse.
    EXPECT_EQ(
        nuvemo::codec::writeJSON(env),
        nuvemo::codec::writeJSON(nuvemo::codec::parseJSON(R"({"ok":false,"error":{"type":"invalid_args","message":)" +
                                                          nuvemo::codec::writeJSON(nuvemo::codec::Value(c.message)) +
                                                          R"(,"hint":"Run `nuvemo-desktop-helper --help` for usage"}})")
                                     .value()));
    // On a pipe the whole error is in the envelope on stdout, so a caller need not read stderr.
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandLine, BadFormatIsRefusedByTheHandler) {
  TempDir home;
  RunResult pipe = runHelper({"plugin", "list", "--format", "xml"}, home.str());
  EXPECT_EQ(pipe.exitCode, 2);
  auto env = parseEnvelope(pipe);
  const auto* err = env.find("error");
  ASSERT_NE(err, nullptr) << pipe.out;
  EXPECT_EQ(err->getString("message"),
            "invalid value for --format: invalid --format value \"xml\" (want text|json|yaml)");
  // The same command on a terminal swaps the streams: stdout stays empty and the message goes to
  // stderr as one plain line, without the hint that parser errors carry. The exit code is 2 either
  // way.
  RunResult tty = runHelper({"plugin", "list", "--format", "xml"}, home.str(), {}, /*tty=*/true);
  EXPECT_EQ(tty.exitCode, 2);
  EXPECT_EQ(tty.out, "");
  EXPECT_EQ(tty.err, "error: invalid value for --format: invalid --format value \"xml\" (want text|json|yaml)\n");
}

TEST(CommandLine, ParserErrorsAreTextOnATerminal) {
  TempDir home;
  RunResult r = runHelper({"nosuchcmd"}, home.str(), {}, /*tty=*/true);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: unknown command \"nosuchcmd\" for \"nuvemo-desktop-helper\"\n"
            "hint: Run `nuvemo-desktop-helper --help` for usage\n");
}

TEST(CommandLine, CountsVerbosityAndParsesDurations) {
  TempDir home;
  // Valid persistent flags anywhere on the line leave a group printing its help.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-vv", "plugin"},
                                                                {"plugin", "--timeout", "1m30s"},
                                                                {"--timeout=0", "import"},
                                                                {"--timeout", "90s", "-v", "-v", "import"}}) {
    RunResult r = runHelper(args, home.str());
    // A timeout of 0 is accepted without a unit, although 30 is refused as lacking one. Repeated
    // -v flags, joined or separate, are no error either.
    EXPECT_EQ(r.exitCode, 0) << args[0] << " " << r.out;
  }
}
