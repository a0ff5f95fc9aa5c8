/*
 * Runs the two Claude scanners against transcripts written into temporary folders and checks the
 * conversations, warnings and errors that come back. Read tests feed one file to Read and compare
 * the messages in order, since one record can turn into several messages or none. Scan tests build
 * a folder tree, list it with Scan and then hand listed items to Read, the same path an import
 * takes. The last test does this with sample transcripts and compares totals with a table. Records
 * without a time of their own are stamped from the file's modification time, so expected values
 * are taken from the file after it is written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "importer/scanners/claude.h"
#include "importer/text.h"
#include "read_session.h"
#include "support/realworld.h"
#include "support/test_env.h"
#include "sys/stat_time.h"

namespace nuvemo::importer {
namespace {

namespace fs = std::filesystem;

using testutil::text;

// Writes `lines` as a transcript and reads it with the Claude Code scanner.
Conversation readLines(const testing::TempDir& dir, const std::string& content, ReadMode mode = ReadMode::Full) {
  // The path is the same on each call, so a test that loops over inputs reads the newest content,
  // and a test can rebuild the path to stat the file or read it again.
  fs::path p = dir / "projects/-proj/s.jsonl";
  testing::writeFile(p, content);
  auto scanner = NewClaudeCodeScanner();
  // The result has two layers: an error or a value, and inside the value a conversation that may
  // be absent. Both must be checked before the double dereference. These are EXPECT checks because
  // ASSERT returns void and cannot be used here; on failure the caller gets an empty Conversation
  // to go on with.
  auto conv = scanner->Read(Item{.Platform = kClaudeCode, .Path = p.string()}, mode);
  EXPECT_TRUE(conv) << (conv ? "" : conv.error().text());
  EXPECT_TRUE(conv && *conv);
  return conv && *conv ? **conv : Conversation{};
}

TEST(ClaudeReadTest, ConversionRules) {
  testing::TempDir dir;
  std::string lines =
      R"({"sessionId":"","type":"user","message":{"role":"user","content":"  hello sk-abcdefghijklmnop1234  "},"timestamp":"2025-01-02T03:04:05Z"})"
      "\n\n   \n"
      R"({"sessionId":"sess-1","type":"assistant","message":{"role":"assistant","content":[{"type":"thinking","thinking":"x"},{"type":"tool_use","name":"Read","input":{"path":"/a","b":[1,2]}},{"type":"text","text":"first"},{"type":"tool_use","id":"","tool_use_id":"tu-9","input":null,"arguments":{"no":1}},{"type":"text","text":"second"}]},"timestamp":1735787046})"
      "\n"
      R"({"sessionId":"other","type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_call_id":"tu-9","content":[{"type":"text","text":"out"},"plain"]},{"type":"tool_result","tool_use_id":" ","content":"x"},{"type":"tool_result","toolCallId":"c2","content":{"k":1}},{"type":"tool_result","tool_use_id":"c3"},{"type":"text","text":"after tools"}]}})"
      "\n"
      R"({"type":"user","content":"top-level content"})"
      "\n"
      R"({"type":"summary","summary":"s"})"
      "\n"
      R"({"no":"role"})"
      "\n"
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"thinking","thinking":"t"},{"type":"text","text":""}]}})"
      "\n"
      "not json\n"
      R"({"type":"assistant","message":{"role":"assistant","content":"  plain reply  ","timestamp":1735787047000}})"
      "\n";
  Conversation c = readLines(dir, lines);
  fs::path p = dir / "projects/-proj/s.jsonl";
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  // Base time in milliseconds for records with no timestamp; the record number is added to it,
  // which keeps them in file order. It has to be read after readLines has written the file.
  int64_t base = nuvemo::sys::modTimeNs(st) / 1'000'000;

  // Record 1 has an empty sessionId and record 3 says "other", so the id comes from the first one
  // that is not empty, in record 2.
  EXPECT_EQ(c.ID, "import-claude-code-sess-1");
  EXPECT_EQ(c.item.StartedAt, "2025-01-02T03:04:05Z");
  ASSERT_EQ(c.Messages.size(), 8u);
  // Record 1: trimmed, redacted user text.
  EXPECT_EQ(c.Messages[0].Role, "user");
  EXPECT_EQ(text(c.Messages[0]), "hello [redacted]");
  EXPECT_EQ(c.Messages[0].Timestamp, 1735787045000);
  // Record 2: texts joined by a blank line; generated and fallback ids; null input gives "{}".
  const auto& a = c.Messages[1];
  EXPECT_EQ(a.Role, "assistant");
  EXPECT_EQ(text(a), "first\n\nsecond");
  ASSERT_EQ(a.ToolCalls.size(), 2u);
  // The generated id holds the record's time in milliseconds: the input 1735787046 is in seconds
  // and is scaled to 1735787046000.
  EXPECT_EQ(a.ToolCalls[0].ID, "claude_tool_1735787046000_1");
  EXPECT_EQ(a.ToolCalls[0].Name, "Read");
  EXPECT_EQ(a.ToolCalls[0].Type, "function");
  // Keys come out sorted, so "b" precedes "path" although the input has them the other way round.
  // Comparing the exact string pins both the order and the compact spacing.
  EXPECT_EQ(a.ToolCalls[0].Arguments, R"({"b":[1,2],"path":"/a"})");
  // An empty "id" counts as missing, so "tool_use_id" is used instead. In the same block a null
  // "input" is still taken as the input: the "arguments" object beside it is not consulted.
  EXPECT_EQ(a.ToolCalls[1].ID, "tu-9");
  EXPECT_EQ(a.ToolCalls[1].Name, "unknown");
  EXPECT_EQ(a.ToolCalls[1].Arguments, "{}");
  // Record 3: tool messages before the user text; the blank-id block is dropped with a warning.
  EXPECT_EQ(c.Messages[2].Role, "tool");
  EXPECT_EQ(c.Messages[2].ToolCallID, "tu-9");
  // List parts may be objects with text or bare strings. They are joined by one line feed here,
  // while assistant text blocks are joined by two.
  EXPECT_EQ(text(c.Messages[2]), "out\nplain");
  EXPECT_EQ(c.Messages[2].Timestamp, base + 3);
  // Content that is an object is kept as its JSON text. The next result has no content at all and
  // gets the placeholder "tool result", so its tool message is never empty.
  EXPECT_EQ(text(c.Messages[3]), R"({"k":1})");
  EXPECT_EQ(c.Messages[3].ToolCallID, "c2");
  EXPECT_EQ(text(c.Messages[4]), "tool result");
  EXPECT_EQ(c.Messages[5].Role, "user");
  EXPECT_EQ(text(c.Messages[5]), "after tools");
  // Record 4: no message object, top-level content.
  EXPECT_EQ(text(c.Messages[6]), "top-level content");
  EXPECT_EQ(c.Messages[6].Timestamp, base + 4);
  // Record 9: timestamp from the message object.
  EXPECT_EQ(text(c.Messages[7]), "plain reply");
  EXPECT_EQ(c.Messages[7].Timestamp, 1735787047000);

  // Two records vanish without a warning: the one with no role, and the assistant record that has
  // just thinking and an empty text. The count of 3 guards that silence as well as the warnings
  // themselves.
  ASSERT_EQ(c.Warnings.size(), 3u);
  EXPECT_EQ(c.Warnings[0], "line 3: tool_result missing tool_use_id, dropped");
  EXPECT_EQ(c.Warnings[1], "line 5: unknown role \"summary\", skipped");
  // rfind with position 0 can match at the start alone, so this is a prefix test; the decoder's
  // own wording after it is left open.
  EXPECT_EQ(c.Warnings[2].rfind("line 8: json decode error: ", 0), 0u) << c.Warnings[2];

  // Counting gives the same messages, tool calls and times without building texts.
  auto countedRead = NewClaudeCodeScanner()->Read(Item{.Platform = kClaudeCode, .Path = p.string()}, ReadMode::Count);
  ASSERT_TRUE(countedRead && *countedRead);
  const Conversation& counted = **countedRead;
  // ASSERT, because the loop below indexes both lists with one size.
  ASSERT_EQ(counted.Messages.size(), c.Messages.size());
  for (size_t i = 0; i < c.Messages.size(); ++i) {
    EXPECT_EQ(counted.Messages[i].Role, c.Messages[i].Role);
    EXPECT_EQ(counted.Messages[i].ToolCalls.size(), c.Messages[i].ToolCalls.size());
    EXPECT_EQ(counted.Messages[i].Timestamp, c.Messages[i].Timestamp);
  }
  EXPECT_EQ(counted.item.StartedAt, c.item.StartedAt);
  EXPECT_EQ(counted.ID, c.ID);
}

TEST(ClaudeReadTest, DecoderCompatibility) {
  testing::TempDir dir;
  struct Case {
    std::string line;
    std::string wantText;     // of the single message, or "" for none
    std::string wantWarning;  // prefix of the single warning, or "" for none
  } cases[] = {
      // A repeated key takes its last value.
      {R"({"type":"user","content":"first","content":"second"})", "second", ""},
      // Invalid UTF-8 inside a string is read, with U+FFFD.
      {"{\"type\":\"user\",\"content\":\"caf\xe9!\"}", "caf\xEF\xBF\xBD!", ""},
      // Integers beyond 64 bits go through the exact decoder and stay exact.
      {R"({"type":"assistant","content":[{"type":"tool_use","id":"t","input":{"n":123456789012345678901234567890}}]})",
       "", ""},
      {"[1,2]", "",
       "line 1: json decode error: json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {"null", "",
       "line 1: json decode error: json: cannot unmarshal null into Go value of type map[string]interface {}"},
      {R"("s")", "",
       "line 1: json decode error: json: cannot unmarshal string into Go value of type map[string]interface {}"},
      {"true", "",
       "line 1: json decode error: json: cannot unmarshal bool into Go value of type map[string]interface {}"},
      {"-7.5", "",
       "line 1: json decode error: json: cannot unmarshal number into Go value of type map[string]interface {}"},
      // Not an object either when only the exact decoder reads it.
      {"[123456789012345678901234567890]", "",
       "line 1: json decode error: json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {R"({"type":"user","content":"trunc)", "", "line 1: json decode error: "},
      {"{\"type\":\"user\",\"content\":\"a\"} trailing", "", "line 1: json decode error: "},
      {R"({"type":"user","content":"x sk-abcdefghijklmnopqrst \u003cb\u003e"})", "x [redacted] <b>", ""},
      {R"({"type":"user","message":"not an object","content":"top"})", "top", ""},
      // A lone surrogate escape costs one character, not the message; pairs stay whole and
      // an escaped backslash before "u" is plain text.
      {R"({"type":"user","content":"a\ud800b"})", "a\uFFFDb", ""},
      {R"({"type":"user","content":"\udc00x\ud83d\ude00"})", "\uFFFDx\U0001F600", ""},
      {R"({"type":"user","content":"\uD83D\u0041 \\ud800 \ud800"})", "\uFFFDA \\ud800 \uFFFD", ""},
  };
  for (const auto& c : cases) {
    Conversation conv = readLines(dir, c.line + "\n");
    // An empty wantText normally means no message at all. The tool_use case does give a message,
    // one with a call and no text, so it is passed over here and checked after the loop.
    if (c.wantText.empty() && c.line.find("tool_use") == std::string::npos) {
      EXPECT_TRUE(conv.Messages.empty()) << c.line;
    } else if (!c.wantText.empty()) {
      ASSERT_EQ(conv.Messages.size(), 1u) << c.line;
      EXPECT_EQ(text(conv.Messages[0]), c.wantText);
    }
    if (c.wantWarning.empty()) {
      EXPECT_TRUE(conv.Warnings.empty()) << c.line;
    } else {
      ASSERT_EQ(conv.Warnings.size(), 1u) << c.line;
      EXPECT_EQ(conv.Warnings[0].rfind(c.wantWarning, 0), 0u) << conv.Warnings[0];
    }
  }
  // Index 2 is the big-integer case. A case inserted before it moves the index, and this check
  // would then read the wrong line.
  Conversation big = readLines(dir, cases[2].line + "\n");
  ASSERT_EQ(big.Messages.size(), 1u);
  ASSERT_EQ(big.Messages[0].ToolCalls.size(), 1u);
  // The 30 digits must survive unchanged; a pass through a double would round them.
  EXPECT_EQ(big.Messages[0].ToolCalls[0].Arguments, R"({"n":123456789012345678901234567890})");
}

TEST(ClaudeReadTest, CapsAndBlankFiles) {
  testing::TempDir dir;
  std::string longText(9000, 'a');
  Conversation c = readLines(dir, R"({"type":"user","content":")" + longText + "\"}\n" +
                                      R"({"type":"assistant","content":[{"type":"text","text":")" + longText +
                                      R"("},{"type":"text","text":")" + longText + "\"}]}\n");
  ASSERT_EQ(c.Messages.size(), 2u);
  EXPECT_EQ(base::runeCount(text(c.Messages[0])), 8000u);
  // Each assistant block is capped on its own; the joined text is not capped again.
  EXPECT_EQ(base::runeCount(text(c.Messages[1])), 16002u);

  // A file of blank lines still reads as a conversation, just one with no messages, rather than as
  // an error.
  Conversation blank = readLines(dir, "\n  \n\t\n");
  EXPECT_TRUE(blank.Messages.empty());
  EXPECT_TRUE(blank.Warnings.empty());
  EXPECT_EQ(blank.ID.rfind("import-claude-code-", 0), 0u);
  // With no session id to use, the prefix is followed by a 12-character fallback.
  EXPECT_EQ(blank.ID.size(), std::string("import-claude-code-").size() + 12);
  EXPECT_TRUE(blank.item.StartedAt.empty());
}

TEST(ClaudeReadTest, ReadFailures) {
  testing::TempDir dir;
  auto scanner = NewClaudeCodeScanner();
  auto missing = scanner->Read(Item{.Platform = kClaudeCode, .Path = (dir / "nope.jsonl").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + (dir / "nope.jsonl").string() + ": no such file or directory");

  // A directory or a named pipe with the suffix fails the read instead of hanging it.
  fs::create_directories(dir / "x.jsonl");
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
  // the scanner has to refuse it without waiting.
  ASSERT_EQ(mkfifo((dir / "pipe.jsonl").c_str(), 0600), 0);
  for (const char* name : {"x.jsonl", "pipe.jsonl"}) {
    auto r = scanner->Read(Item{.Platform = kClaudeCode, .Path = (dir / name).string()});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(), "read " + (dir / name).string() + ": not a regular file");
  }

  // A line over the 64 MiB cap fails the read, without a crash or a hang.
  fs::path huge = dir / "huge.jsonl";
  {
    // The first line is valid on purpose: the read must fail as a whole and not return the message
    // found before the long line. The enclosing block closes the stream, so the data is flushed
    // before the scanner opens the file.
    std::ofstream f(huge, std::ios::binary);
    f << R"({"type":"user","content":"ok"})"
      << "\n"
      << R"({"type":"user","content":")";
    std::string chunk(1 << 20, 'z');
    // 70 chunks of 1 MiB give a line of just over 70 MiB, clear of the 64 MiB cap.
    for (int i = 0; i < 70; ++i) f << chunk;
    f << "\"}\n";
  }
  auto tooLong = scanner->Read(Item{.Platform = kClaudeCode, .Path = huge.string()});
  ASSERT_FALSE(tooLong);
  EXPECT_NE(tooLong.error().text().find("longer than 64 MiB"), std::string::npos) << tooLong.error().text();

  // A 3 MiB line is read, as is a last line with no line feed.
  fs::path big = dir / "big.jsonl";
  testing::writeFile(big, R"({"type":"user","content":")" + std::string(3 << 20, 'y') + "\"}\n" +
                              R"({"type":"assistant","content":"end"})");
  auto ok = scanner->Read(Item{.Platform = kClaudeCode, .Path = big.string()});
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->Messages.size(), 2u);
}

TEST(ClaudeScanTest, WalkAndPlatforms) {
  testing::TempDir dir;
  fs::path root = dir / "projects";
  testing::writeFile(root / "b/2.jsonl", "{}\n");
  testing::writeFile(root / "a/1.jsonl", R"({"type":"user","content":"hi","sessionId":"s1"})");
  testing::writeFile(root / "a/notes.txt", "x");
  testing::writeFile(root / "a/sub/agent-x.jsonl", "");
  // A folder whose name ends in the right suffix; it must not be listed as a transcript.
  fs::create_directories(root / "dir.jsonl");
  fs::create_directory_symlink(root, root / "a/loop");  // a loop under the root
  fs::create_symlink(root / "a/1.jsonl", root / "c-link.jsonl");
  fs::create_symlink(root / "missing", root / "dangling.jsonl");
  // Set after the file is written, since writing would move the time again. The file clock may
  // count from another epoch than the system clock, so the Unix seconds are converted with
  // from_sys.
  fs::last_write_time(root / "a/1.jsonl",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1735787045}}));

  // A root that does not exist is skipped without failing the scan, and the trailing slash on the
  // other must not double in the paths: "/a/1.jsonl", not "//a/1.jsonl".
  auto items = NewClaudeCodeScanner()->Scan({(dir / "absent").string(), root.string() + "/"});
  ASSERT_TRUE(items);
  std::vector<std::string> got;
  for (const auto& i : *items) got.push_back(i.Path.substr(root.string().size()));
  // Sorted by path, though "b" was written before "a". The link to a file is listed under its own
  // path, the empty transcript is listed too, and the folder loop and the dangling link add
  // nothing.
  EXPECT_EQ(got, (std::vector<std::string>{"/a/1.jsonl", "/a/sub/agent-x.jsonl", "/b/2.jsonl", "/c-link.jsonl"}));
  const Item& first = (*items)[0];
  EXPECT_EQ(first.Platform, kClaudeCode);
  EXPECT_EQ(first.SizeBytes, 47);
  EXPECT_EQ(first.UpdatedAt, "2025-01-02T03:04:05Z");
  // Scan does not count messages: this file holds one, yet the field stays 0.
  EXPECT_EQ(first.MessageCount, 0);

  auto desktop = NewClaudeDesktopScanner();
  EXPECT_EQ(desktop->Platform(), kClaudeDesktop);
  auto ditems = desktop->Scan({root.string()});
  ASSERT_TRUE(ditems);
  EXPECT_EQ((*ditems)[0].Platform, kClaudeDesktop);
  auto conv = desktop->Read((*ditems)[0]);
  ASSERT_TRUE(conv && *conv);
  // The same file under the other platform: the session id is kept and the prefix follows the
  // platform.
  EXPECT_EQ((*conv)->ID, "import-claude-desktop-s1");
}

// Runs `check` in a child process as an unprivileged user, since permissions do not
// bind root; returns the child's exit status.
int asNobody(const std::function<bool()>& check) {
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first, because after setuid gives up root the process may no longer change
    // its group. Status 3 tells a failed switch apart from a failed check, which gives 1.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
    // parent, which could print test output twice.
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status and gives -1, so a crash in the check cannot
  // pass for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ClaudeScanTest, UnreadableFolderAndFile) {
  testing::TempDir dir;
  // The other user needs execute permission on the folders leading to the files, so the temporary
  // folder is opened up as well as "p" and "p/open".
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  testing::writeFile(dir / "p/locked/a.jsonl", "{}");
  testing::writeFile(dir / "p/open/b.jsonl", "{}");
  testing::writeFile(dir / "p/open/c.jsonl", R"({"type":"user","content":"x"})", 0600);
  for (const char* d : {"p", "p/open"})
    fs::permissions(dir / d, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  // Closed to others after its file is written. The scan must pass over this folder and still
  // return the two files in "open".
  fs::permissions(dir / "p/locked", fs::perms::owner_all);
  const std::string root = (dir / "p").string();
  const std::string open = (dir / "p/open").string();
  // The check returns a bool instead of using EXPECT, since a failure recorded in the child would
  // not reach the parent's test results.
  int rc = asNobody([&] {
    auto scanner = NewClaudeCodeScanner();
    auto items = scanner->Scan({root});
    if (!items || items->size() != 2 || (*items)[0].Path != open + "/b.jsonl") return false;
    // The file is listed but cannot be read: the read fails with the open error.
    auto conv = scanner->Read((*items)[1]);
    return !conv && conv.error().text() == "open " + open + "/c.jsonl: permission denied";
  });
  EXPECT_EQ(rc, 0);
}

// Transcripts written by Claude Code itself, counted by reading them: progress, system,
// queue and snapshot records are not conversation and are reported as unknown roles.
TEST(ClaudeRealWorldTest, SamplesReadWithExpectedCounts) {
  NUVEMO_REALWORLD_OR_SKIP(realworld);
  struct Case {
    std::string file;
    size_t messages, toolCalls, toolResults, warnings;
  } cases[] = {
      {"daaain_edge_cases.jsonl", 12, 3, 1, 4},
      {"kimi-cli_entire_2d58ad9e0d5c_2_full.jsonl", 56, 22, 22, 34},
      {"kimi-cli_entire_6fb0000a4ae0_3_full.jsonl", 24, 8, 8, 34},
      {"kimi-cli_entire_90e87d8e1a99_0_full.head.jsonl", 37, 15, 15, 28},
      {"spotter_ae4a77f8-aedd-4bc1-888f-c94edc91af04.head.jsonl", 45, 18, 17, 100},
      {"spotter_ae4a77f8_subagents_agent-aac57f5.jsonl", 28, 12, 12, 12},
      {"spotter_ae4a77f8_subagents_agent-acompact-946d2b.jsonl", 2, 0, 0, 0},
  };
  const fs::path src = realworld / "claude-code";
  ASSERT_TRUE(fs::exists(src)) << src;
  testing::TempDir dir;
  fs::path projects = dir / "projects/-Users-someone-proj";
  fs::create_directories(projects);
  size_t seen = 0;
  for (const auto& e : fs::directory_iterator(src)) {
    fs::copy_file(e.path(), projects / e.path().filename());
    ++seen;
  }
  // Together with the reads by name below, this ties the folder to the table: an extra sample
  // changes the count, and a missing one also fails its read.
  EXPECT_EQ(seen, std::size(cases)) << "a new sample needs its counts in this table";
  auto scanner = NewClaudeCodeScanner();
  auto items = scanner->Scan({(dir / "projects").string()});
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), seen);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto conv = scanner->Read(Item{.Platform = kClaudeCode, .Path = (projects / c.file).string()});
    ASSERT_TRUE(conv) << conv.error().text();
    ASSERT_TRUE(*conv);
    // Calls and results are counted apart because they need not pair up: the first sample has 3
    // calls and 1 result. Tool results are also part of the message total.
    size_t calls = 0, results = 0;
    for (const auto& m : (*conv)->Messages) {
      calls += m.ToolCalls.size();
      results += m.Role == "tool";
      EXPECT_TRUE(m.Content || !m.ToolCalls.empty());
      // The limit is 32000 and not 8000 because the cap applies to a single block, and joined
      // blocks can go beyond it.
      EXPECT_LE(base::runeCount(m.Content && m.Content->isString() ? m.Content->asString() : ""), 8000u * 4);
    }
    EXPECT_EQ((*conv)->Messages.size(), c.messages);
    EXPECT_EQ(calls, c.toolCalls);
    EXPECT_EQ(results, c.toolResults);
    EXPECT_EQ((*conv)->Warnings.size(), c.warnings);
    EXPECT_FALSE((*conv)->item.StartedAt.empty());
  }
}

}  // namespace
}  // namespace nuvemo::importer
