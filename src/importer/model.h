#pragma once
// The neutral conversation record every transcript source produces, and the report of
// one scan.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/value.h"

namespace nuvemo::importer {

using PlatformID = std::string;

inline const PlatformID kClaudeCode = "claude-code";
inline const PlatformID kClaudeDesktop = "claude-desktop";
inline const PlatformID kCodex = "codex";
inline const PlatformID kHermes = "hermes";
inline const PlatformID kOpenClaw = "openclaw";
inline const PlatformID kMarkdown = "markdown";
inline const PlatformID kKimicode = "kimicode";
inline const PlatformID kTansy = "tansy";
inline const PlatformID kWorkBuddy = "workbuddy";

inline const std::string kStatusSubmitted = "submitted";
inline const std::string kStatusUnsupported = "unsupported";

// One session file found by a scan, before it is parsed.
struct Item {
  PlatformID Platform{};
  std::string Path{};
  std::string OriginID{};
  std::string StartedAt{};
  std::string UpdatedAt{};
  int64_t MessageCount = 0;
  int64_t ToolCallCount = 0;
  int64_t ToolResultCount = 0;
  int64_t SizeBytes = 0;
  std::string Status{};
  std::string SkipReason{};
  PlatformID OwnerPlatform{};
  // The file's modification time in nanoseconds as the scan found it; 0 when unknown.
  // Not part of the record's JSON form.
  int64_t mtimeNs = 0;
  bool operator==(const Item&) const = default;
};

struct AgentMemoryToolCall {
  std::string ID{};
  std::string Type{};
  std::string Name{};
  std::string Arguments{};
  bool operator==(const AgentMemoryToolCall&) const = default;
};

struct AgentMemoryMessage {
  std::string Role{};
  int64_t Timestamp = 0;
  std::optional<codec::Value> Content{};  // absent is omitted; in practice always a string
  std::vector<AgentMemoryToolCall> ToolCalls{};
  std::string ToolCallID{};
  bool operator==(const AgentMemoryMessage&) const = default;
};

struct Conversation {
  Item item;
  std::string ID{};
  std::vector<AgentMemoryMessage> Messages;
  std::vector<std::string> Warnings;
};

struct SkippedSession {
  std::string Path{};
  std::string Reason{};
  bool operator==(const SkippedSession&) const = default;
};

struct ScanReport {
  std::vector<Item> Items;
  std::map<PlatformID, std::string> NotFound;
  std::vector<std::string> DriftWarnings;
  std::vector<std::string> SkippedActive;
  std::vector<std::string> SkippedHooked;
  std::vector<SkippedSession> SkippedUnsupported;

  std::vector<std::string> DroppedPaths() const;
};

struct RunResult {
  std::string Status{};
  bool Skipped = false;
  std::string SkipReason{};
};

// A span during which the host's live memory integration was installed.
struct HookInterval {
  std::string From{};
  std::string To{};  // empty while still installed
};

// JSON forms with the record's keys and omission rules.
codec::Value toValue(const Item& item);
codec::Value toValue(const AgentMemoryToolCall& call);
codec::Value toValue(const AgentMemoryMessage& msg);
codec::Value toValue(const Conversation& conv);
codec::Value toValue(const SkippedSession& s);
codec::Value toValue(const ScanReport& report);

}  // namespace nuvemo::importer
