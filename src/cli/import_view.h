#pragma once
// What a conversation scan shows: the views printed as JSON or YAML, and the text
// preview with its tables and privacy notice.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "codec/value.h"
#include "importer/model.h"

namespace nuvemo::cli {

// A session whose host has no agent token to read back: its upload could only fail.
inline const std::string kStatusNoToken = "no-token";

struct ScanItemView {
  std::string platform, path, date;
  int64_t messages = 0, toolCalls = 0, sizeBytes = 0;
  std::string status;
};

struct ScanSummaryView {
  int64_t newCount = 0, alreadySubmitted = 0, unsupported = 0, newMessages = 0, alreadySubmittedMessages = 0,
          newSizeBytes = 0, largestNewSessionMessages = 0, largestNewSessionSizeBytes = 0;
};

struct ScanGroupView {
  std::string platform, area;
  int64_t sessions = 0, messages = 0;
  std::string dateFrom, dateTo;
};

struct ScanView {
  // The listed sessions, read where they are: they must outlive the view.
  const std::vector<importer::Item>* items = nullptr;
  ScanSummaryView summary;
  std::vector<ScanGroupView> groups;
  std::map<std::string, std::string> notFound;
  std::vector<std::string> driftWarnings, skippedActive, skippedHooked;
  std::vector<importer::SkippedSession> skippedUnsupported;
  std::map<std::string, int> missingTokens;  // host → sessions that cannot be uploaded yet
};

// "Run `nuvcli plugin install codex kimicode` first" for the hosts of `missingTokens`.
std::string installFirstHint(const std::map<std::string, int>& missingTokens);

ScanView buildScanView(const importer::ScanReport& report, const std::vector<importer::Item>& items);
ScanItemView scanItemView(const importer::Item& item);
codec::Value toValue(const ScanItemView& item);
codec::Value toValue(const ScanView& view);
// The view's record with `items` in place of its list of sessions.
codec::Value toValue(const ScanView& view, codec::Value items);

ScanSummaryView summarizeScanItems(const std::vector<importer::Item>& items);
std::vector<ScanGroupView> groupScanItems(const std::vector<importer::Item>& items);
std::string scanGroupArea(const importer::Item& item);
// "~/work/app" for a transcript under projects/-Users-me-work-app; "(root)" without one.
std::string decodeProjectArea(const std::string& path);

// The text preview: the group table (or every session with `detail`), what was left
// out, and the privacy notice.
void renderConversationScan(std::ostream& out, const ScanView& view, bool detail);
void renderScanGroupTable(std::ostream& out, const ScanView& view);
void renderScanDetailTable(std::ostream& out, const ScanView& view);
extern const char* const kPrivacyNotice;

// Go's %-Ns and %Ns: padded to `width` characters (not bytes).
std::string padRight(const std::string& s, size_t width);
std::string padLeft(const std::string& s, size_t width);

}  // namespace nuvemo::cli
