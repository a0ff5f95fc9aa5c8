// `import conversations run` as a person at a terminal sees it: a Ctrl-C at a question
// ends the run at once on a fresh line, the live progress line shows a real rate and the
// time left (plainly on a dumb terminal or with NO_COLOR), and a text run ends on one
// summary line.
#include <signal.h>

#include <regex>

#include "cli/import_e2e.h"

namespace nuvemo::testing {
namespace {

// Adds a pseudo-terminal run to the import fixture. Answers are supplied up front as input, and a
// signal can be tied to a piece of output, so an interrupt lands at a known question and not after
// a guessed delay.
class TerminalE2E : public ImportE2E {
 protected:
  // The run on a pseudo-terminal holding standard input, output and error.
  RunResult runOnTerminal(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {},
                          const std::string& input = "", int signal = 0, const std::string& signalAfter = "") {
    RunOptions opts = options(extra);
    opts.stdoutIsTTY = true;
    opts.stderrIsTTY = true;
    opts.stdinData = input;
    opts.signal = signal;
    opts.signalAfter = signalAfter;
    // The subcommand is fixed here, so callers pass only its flags.
    std::vector<std::string> argv{NUVEMO_EXE, "import", "conversations", "run"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, opts);
  }
};

TEST_F(TerminalE2E, CtrlCAtAQuestionEndsAtOnceOnAFreshLine) {
  claudeSession("-p", "a", 1);
  claudeSession("-p", "b", 2);
  // Uploads just one of the two sessions. The later runs then find one already imported and one
  // new, which is what brings up both questions.
  ASSERT_EQ(run({"run", "--platform", "claude-code", "--no-prompt", "--limit", "1"}).exitCode, 0);
  struct Case {
    std::string question;
  };
  const Case cases[] = {
      {"1 session(s) were already imported for this account. Import them again? [y/N]: "},
      {"Confirm import? [y/N]: "},
  };
  for (const auto& c : cases) {
    // The first question is answered when the second one is the one interrupted.
    std::string input = c.question.starts_with("Confirm") ? "n\n" : "";
    RunResult r = runOnTerminal({"--platform", "claude-code"}, {}, input, SIGINT, c.question);
    // 130 is the usual exit code for an interrupt: 128 plus signal number 2.
    EXPECT_EQ(r.exitCode, 130) << r.out;
    // The newline after the question is the fresh line; without it the error would be glued to the
    // prompt.
    EXPECT_TRUE(contains(r.out, c.question + "\nerror: operation cancelled\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("error: operation cancelled\n")) << r.out;
  }
  // Still only the session from the first run, so neither interrupted run uploaded anything.
  EXPECT_EQ(conversations().asObject().size(), 1u);
}

TEST_F(TerminalE2E, ProgressShowsRateAndTimeLeftAndHonoursTheTerminal) {
  for (int d = 1; d <= 4; ++d) claudeSession("-p", "s" + std::to_string(d), d, 40);
  // Slows each upload request by 400 ms, so the run lasts long enough for a rate and a time left
  // to be drawn.
  setFaults(R"({"faults":[{"path":"/api/v1/mem/agent-memory","delayMs":400}]})");
  struct Case {
    std::map<std::string, std::string> env;
    std::string lineStart;  // what each redraw begins with
    bool escapes;           // any escape sequence at all
  };
  // NO_COLOR removes the bold codes but keeps the one that clears the line. A dumb terminal gets
  // no escape codes at all, only the carriage return.
  const Case cases[] = {
      {{{"TERM", "xterm"}}, "\r\x1b[K\x1b[1mimporting:\x1b[0m ", true},
      {{{"TERM", "xterm"}, {"NO_COLOR", "1"}}, "\r\x1b[Kimporting: ", true},
      {{{"TERM", "dumb"}}, "\rimporting: ", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(home_ / ".local/share/nuvcli");  // forget the previous case's uploads
    RunResult r = runOnTerminal({"--platform", "claude-code", "--no-prompt", "--jobs", "1"}, c.env);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, c.lineStart + "0/4 sessions, 0 B sent")) << r.out;
    // The expected line start contains square brackets, which a regular expression would read as a
    // character class, so each gets a backslash first: "[1m" becomes "\[1m".
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex(std::regex_replace(c.lineStart, std::regex(R"([\[\]])"), R"(\$&)") +
                                            R"(\d/4 sessions, \d+ KB sent, \d+ (KB|B)/s, about [0-9.]+s left)")))
        << r.out;
    EXPECT_EQ(contains(r.out, "\x1b"), c.escapes) << r.out;
    // Bold is expected in the first case only: the second sets NO_COLOR and the third allows no
    // escapes.
    EXPECT_EQ(contains(r.out, "\x1b[1m"), c.env.count("NO_COLOR") == 0 && c.escapes) << r.out;
    EXPECT_TRUE(contains(r.out, "s4.jsonl → flushed\n")) << r.out;
  }
}

TEST_F(TerminalE2E, TextRunsEndOnOneSummaryLine) {
  for (int d = 1; d <= 3; ++d) claudeSession("-p", "s" + std::to_string(d), d);
  RunResult up = run({"run", "--platform", "claude-code", "--no-prompt", "--format", "text"});
  ASSERT_EQ(up.exitCode, 0) << up.err;
  // The match covers all of standard error, so the summary must be the only line there; the
  // per-session lines go to standard output.
  EXPECT_TRUE(std::regex_match(
      up.err, std::regex(R"(import finished: 3 uploaded, 0 skipped, 0 failed, \d+ (B|KB) sent in \d+\.\ds\n)")))
      << up.err;
  EXPECT_TRUE(contains(up.out, "s3.jsonl → flushed\n")) << up.out;

  RunResult again = run({"run", "--platform", "claude-code", "--no-prompt", "--format", "text"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  // The repeat run uploads nothing, so the skip note and the summary are all it prints, and
  // standard output stays empty.
  EXPECT_TRUE(std::regex_match(again.err, std::regex("skipped 3 previously imported session\\(s\\); pass --force to "
                                                     "re-upload\nimport finished: 0 uploaded, 3 skipped, 0 failed, 0 B "
                                                     "sent in \\d+\\.\\ds\n")))
      << again.err;
  EXPECT_EQ(again.out, "");

  // The desktop app's JSON runs keep standard error to the per-session lines.
  RunResult json = run({"run", "--platform", "claude-code", "--no-prompt", "--force"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_FALSE(contains(json.err, "import finished")) << json.err;
}

TEST_F(TerminalE2E, HostsWithoutATokenAreNamedOnceAndNotPromised) {
  claudeSession("-p", "a", 1);
  claudeSession("-p", "b", 2);
  fs::remove(home_ / ".claude/nuvemo.env");  // the integration was never installed
  const std::string hint = "Run `nuvcli plugin install claude-code` first";

  RunResult detail = run({"scan", "claude-code", "--detail", "--format", "text"});
  ASSERT_EQ(detail.exitCode, 0) << detail.err;
  EXPECT_TRUE(contains(detail.out, "  no-token\n")) << detail.out;
  EXPECT_FALSE(contains(detail.out, "  ready\n")) << detail.out;
  EXPECT_TRUE(contains(detail.out, "  no agent token (" + hint + "): claude-code (2 session(s))\n")) << detail.out;
  RunResult json = run({"scan", "claude-code", "--format", "json"});
  auto v = codec::parseJSON(json.out);
  ASSERT_TRUE(v) << json.out;
  // Two sessions are found, but without a token they are not counted as new.
  EXPECT_EQ(num(v->find("data")->find("summary")->find("new")), 0);
  EXPECT_EQ(v->find("data")->find("items")->asArray().at(0).getString("status"), "no-token");

  RunResult up = run({"run", "--platform", "claude-code", "--no-prompt", "--format", "json"});
  EXPECT_EQ(up.exitCode, 1) << up.out << up.err;
  // One warning covers both sessions, so the host is named once and not per session.
  EXPECT_EQ(up.err,
            "warning: no agent token for claude-code; 2 session(s) left out of this import\nhint: " + hint + "\n");
  auto err = codec::parseJSON(up.out);
  ASSERT_TRUE(err) << up.out;
  // Sessions left out for want of a token count as failed, which gives 2 of 2 and exit code 1.
  EXPECT_EQ(err->find("error")->getString("message"), "2 of 2 session(s) failed to upload");
  EXPECT_EQ(err->find("error")->getString("hint"), hint);
  EXPECT_EQ(conversations(), Value::object());

  // Once the token is there, the same sessions upload.
  writeFile(home_ / ".claude/nuvemo.env", "NUVEMO_AGENT_TOKEN=" + token_ + "\n", 0600);
  // The failed run must not have marked the sessions as imported, or this one would skip them.
  RunResult after = run({"run", "--platform", "claude-code", "--no-prompt", "--format", "json"});
  EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
  EXPECT_EQ(conversations().asObject().size(), 2u);
}

TEST_F(TerminalE2E, CtrlCAtTheInstallQuestionEndsCancelled) {
  // Sets up the process directly because runOnTerminal always adds the import subcommand.
  RunOptions opts = options();
  opts.stdoutIsTTY = opts.stderrIsTTY = true;
  opts.signal = SIGINT;
  opts.signalAfter = "WorkBuddy not detected on this machine. Continue anyway? [y/N]: ";
  RunResult r = runProcess({NUVEMO_EXE, "plugin", "install", "workbuddy"}, opts);
  EXPECT_EQ(r.exitCode, 130) << r.out;
  // Same ending as in the import run: the question, a fresh line, then the error as the last
  // output.
  EXPECT_TRUE(r.out.ends_with(opts.signalAfter + "\nerror: operation cancelled\n")) << r.out;
}

}  // namespace
}  // namespace nuvemo::testing
