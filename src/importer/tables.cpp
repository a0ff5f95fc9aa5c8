#include "importer/tables.h"

#include <re2/re2.h>

namespace nuvemo::importer {

namespace {

const re2::RE2& compiled(const char* pattern) {
  // Leaked on purpose: shared by worker threads until the process ends.
  return *new re2::RE2(pattern);
}

}  // namespace

const std::set<std::string, std::less<>>& codexKnownEventMsgTypes() {
  static const std::set<std::string, std::less<>> s{
      "agent_message",           "agent_reasoning",   "context_compacted",   "mcp_tool_call_begin",
      "mcp_tool_call_end",       "patch_apply_begin", "patch_apply_end",     "reasoning",
      "task_complete",           "task_started",      "thread_goal_updated", "thread_rolled_back",
      "thread_settings_applied", "token_count",       "turn_aborted",        "user_message",
      "web_search_begin",        "web_search_end"};
  return s;
}

const std::set<std::string, std::less<>>& markdownBlacklistDirs() {
  static const std::set<std::string, std::less<>> s{
      ".git",        ".hg",      ".svn",        "node_modules",  ".venv",   "venv",  ".env",
      "__pycache__", ".tox",     ".mypy_cache", ".pytest_cache", "dist",    "build", "target",
      "vendor",      "coverage", ".next",       ".nuxt",         ".gradle", ".idea", ".vscode"};
  return s;
}

const re2::RE2& workBuddyUserQueryRe() {
  static const re2::RE2& re = compiled("(?s)<user_query>(.*?)</user_query>");
  return re;
}
const re2::RE2& workBuddySystemReminderRe() {
  static const re2::RE2& re = compiled("(?s)<system-reminder[^>]*>.*?</system-reminder>");
  return re;
}
const re2::RE2& workBuddyAdditionalDataRe() {
  static const re2::RE2& re = compiled("(?s)<additional_data>.*?</additional_data>");
  return re;
}
const re2::RE2& workBuddyWorkingMemoryRe() {
  static const re2::RE2& re = compiled("(?s)<working_memory_reminder>.*?</working_memory_reminder>");
  return re;
}

}  // namespace nuvemo::importer
