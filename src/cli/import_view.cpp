/*
 * Turns scanned sessions into a summary, groups and rows, and writes them as text tables or as
 * structured values. buildScanView gathers the figures once; the text renderer and the value
 * conversion both read that view, so they report the same counts. The view only points to the item
 * list, which must therefore outlive it and stay unchanged while it is in use. Rows for single
 * sessions are made from that list when they are written.
 */
#include "cli/import_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "base/strings.h"
#include "importer/platforms.h"

namespace nuvemo::cli {

namespace {

using importer::Item;

// The first 10 characters of the start date, else of the modification date.
std::string itemDate(const Item& item) {
  // With neither date set the result is empty, and a shorter text is returned whole;
  // groupScanItems relies on the length to tell a usable date.
  const std::string& d = item.StartedAt.empty() ? item.UpdatedAt : item.StartedAt;
  return d.substr(0, std::min<size_t>(10, d.size()));
}

// The last `n` bytes of `s`, moved forward to a character boundary so that no UTF-8
// sequence is cut in half.
std::string tailBytes(const std::string& s, size_t n) {
  // The caller must make sure that s has at least n bytes, since the unsigned subtraction would
  // wrap otherwise. Bytes of the form 10xxxxxx continue a character, so the start moves past them
  // and the result can be shorter than n.
  size_t from = s.size() - n;
  while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) ++from;
  return s.substr(from);
}

}  // namespace

const char* const kPrivacyNotice =
    "╔══════════════════════════════════════════════════════════════════════════╗\n"
    "║  PRIVACY NOTICE (隐私提示)                                               ║\n"
    "║  Local sessions and documents may contain secrets, PII, or confidential  ║\n"
    "║  data. Uploading is irreversible. Automatic redaction runs but is NOT a   ║\n"
    "║  guarantee. Review the file list above carefully before confirming.       ║\n"
    "║  Run 'nuvcli import conversations run' when you are ready.               ║\n"
    "╚══════════════════════════════════════════════════════════════════════════╝\n";

std::string padRight(const std::string& s, size_t width) {
  // Width is counted in characters, not bytes, so that "…" takes one column rather than three.
  // Text that is already too wide is returned uncut; the tables shorten it beforehand.
  size_t n = base::runeCount(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

std::string padLeft(const std::string& s, size_t width) {
  size_t n = base::runeCount(s);
  return n >= width ? s : std::string(width - n, ' ') + s;
}

// Recovers a readable project path from the folder after "/projects/". For example,
// "/x/projects/-home-me-app/s.jsonl" gives the folder "-home-me-app", then "/home/me/app", then
// "~/app". Each dash becomes a slash, also one that belonged to a name, so "my-app" shows as
// "my/app": the result is for display and not a path to open.
std::string decodeProjectArea(const std::string& path) {
  static const std::string kMarker = "/projects/";
  std::string folder;
  for (size_t at = path.find(kMarker); at != std::string::npos; at = path.find(kMarker, at + 1)) {
    size_t start = at + kMarker.size();
    size_t end = path.find('/', start);
    // The name must be non-empty and followed by another slash. A file directly under "/projects/"
    // has no folder, and the search moves on to a later marker or ends with "(root)".
    if (end != std::string::npos && end > start) {
      folder = path.substr(start, end - start);
      break;
    }
  }
  if (folder.empty()) return "(root)";
  std::string area = base::replaceAll(folder, "-", "/");
  for (std::string_view top : {"/Users/", "/home/"}) {
    if (!area.starts_with(top)) continue;
    size_t userEnd = area.find('/', top.size());
    // The home part is shortened only when something follows the user name: "/home/me" stays as it
    // is, while "/home/me/app" loses its first nine characters and gains "~/".
    if (userEnd != std::string::npos && userEnd > top.size()) area = "~/" + area.substr(userEnd + 1);
    break;
  }
  return area;
}

std::string scanGroupArea(const Item& item) {
  if (item.Platform == importer::kMarkdown) {
    std::string owner = item.OwnerPlatform.empty() ? "?" : item.OwnerPlatform;
    // Lower case is used for the comparison only, so "/Memory/" counts as notes too. Markdown
    // files outside both folders are grouped as persona, under "?" when the owner is unknown.
    std::string lower = base::toLower(item.Path);
    bool notes = lower.find("/memory/") != std::string::npos || lower.find("/memories/") != std::string::npos;
    return owner + ":" + (notes ? "memory/notes" : "persona");
  }
  if (item.Platform == importer::kClaudeCode || item.Platform == importer::kClaudeDesktop) {
    return decodeProjectArea(item.Path);
  }
  return "(all sessions)";
}

// Splits the sessions by status. Sizes and the largest values cover new sessions only, so they
// describe what an import would still have to send, not all that was found.
ScanSummaryView summarizeScanItems(const std::vector<Item>& items) {
  ScanSummaryView s;
  for (const auto& it : items) {
    if (it.Status == importer::kStatusSubmitted) {
      s.alreadySubmitted++;
      s.alreadySubmittedMessages += it.MessageCount;
    } else if (it.Status == importer::kStatusUnsupported) {
      s.unsupported++;
    } else if (it.Status == kStatusNoToken) {
      // Not promised: it cannot be uploaded until its host's integration is installed.
    } else {
      // This branch takes whatever the tests above did not name, including an empty status, so a
      // status added later counts as new until it gets a branch of its own.
      s.newCount++;
      s.newMessages += it.MessageCount;
      s.newSizeBytes += it.SizeBytes;
      // The two maxima are kept apart and may come from different sessions.
      s.largestNewSessionMessages = std::max(s.largestNewSessionMessages, it.MessageCount);
      s.largestNewSessionSizeBytes = std::max(s.largestNewSessionSizeBytes, it.SizeBytes);
    }
  }
  return s;
}

std::vector<ScanGroupView> groupScanItems(const std::vector<Item>& items) {
  // The ordered map sorts the groups by platform and then by area, so the output order does not
  // depend on the order of the scan.
  std::map<std::pair<std::string, std::string>, ScanGroupView> acc;
  for (const auto& it : items) {
    std::string area = scanGroupArea(it);
    // The first session of a group creates an empty entry here; later ones add to it through the
    // same reference.
    ScanGroupView& g = acc[{it.Platform, area}];
    g.platform = it.Platform;
    g.area = area;
    g.sessions++;
    g.messages += it.MessageCount;
    std::string d = itemDate(it);
    // A session without a full date has already been counted above; it only leaves the date range
    // alone. An empty date would otherwise become the lower end.
    if (d.size() < 10) continue;
    // Dates are compared as text, which gives the order in time when they are written year first
    // with fixed width.
    if (g.dateFrom.empty() || d < g.dateFrom) g.dateFrom = d;
    if (g.dateTo.empty() || d > g.dateTo) g.dateTo = d;
  }
  std::vector<ScanGroupView> out;
  for (auto& [key, g] : acc) out.push_back(std::move(g));
  return out;
}

ScanItemView scanItemView(const Item& it) {
  // The values are matched to the view's fields by position, so their order must follow its
  // declaration.
  return {it.Platform, it.Path, itemDate(it), it.MessageCount, it.ToolCallCount, it.SizeBytes, it.Status};
}

ScanView buildScanView(const importer::ScanReport& report, const std::vector<Item>& items) {
  ScanView v;
  // Only the address is stored, so the list must not be a temporary that ends before the view
  // does.
  v.items = &items;
  v.summary = summarizeScanItems(items);
  for (const auto& it : items) {
    // The key is the platform the session is attributed to, which can differ from the one it was
    // found under; it is the name that installFirstHint puts in the command.
    if (it.Status == kStatusNoToken) v.missingTokens[importer::AttributionPlatform(it)]++;
  }
  v.groups = groupScanItems(items);
  v.notFound = report.NotFound;
  v.driftWarnings = report.DriftWarnings;
  v.skippedActive = report.SkippedActive;
  v.skippedHooked = report.SkippedHooked;
  v.skippedUnsupported = report.SkippedUnsupported;
  return v;
}

codec::Value toValue(const ScanItemView& it) {
  return codec::RecordBuilder()
      .add("Platform", "platform", it.platform)
      .add("Path", "path", it.path)
      .add("Date", "date", it.date)
      .add("Messages", "messages", it.messages)
      .add("ToolCalls", "toolCalls", it.toolCalls)
      .add("SizeBytes", "sizeBytes", it.sizeBytes)
      .opt("Status", "status", it.status)
      .build();
}

// Converts the items from the view's own list and leaves the rest to the overload below.
codec::Value toValue(const ScanView& view) {
  codec::Value items = codec::Value::array();
  items.asArray().reserve(view.items->size());
  for (const auto& it : *view.items) items.asArray().push_back(toValue(scanItemView(it)));
  return toValue(view, std::move(items));
}

// Takes the item array ready made and does not read the view's list, so a caller can supply its
// own rows next to the summary and the groups.
codec::Value toValue(const ScanView& view, codec::Value items) {
  const ScanSummaryView& s = view.summary;
  codec::Value summary =
      codec::RecordBuilder()
          .add("New", "new", s.newCount)
          .add("AlreadySubmitted", "alreadySubmitted", s.alreadySubmitted)
          .add("Unsupported", "unsupported", s.unsupported)
          .add("NewMessages", "newMessages", s.newMessages)
          .add("AlreadySubmittedMessages", "alreadySubmittedMessages", s.alreadySubmittedMessages)
          .add("NewSizeBytes", "newSizeBytes", s.newSizeBytes)
          .add("LargestNewSessionMessages", "largestNewSessionMessages", s.largestNewSessionMessages)
          .add("LargestNewSessionSizeBytes", "largestNewSessionSizeBytes", s.largestNewSessionSizeBytes)
          .build();
  codec::Value groups = codec::Value::array();
  for (const auto& g : view.groups) {
    groups.asArray().push_back(codec::RecordBuilder()
                                   .add("Platform", "platform", g.platform)
                                   .add("Area", "area", g.area)
                                   .add("Sessions", "sessions", g.sessions)
                                   .add("Messages", "messages", g.messages)
                                   .opt("DateFrom", "dateFrom", g.dateFrom)
                                   .opt("DateTo", "dateTo", g.dateTo)
                                   .build());
  }
  codec::Value notFound = codec::Value::object();
  for (const auto& [p, msg] : view.notFound) notFound[p] = msg;
  codec::Value unsupported = codec::Value::array();
  for (const auto& u : view.skippedUnsupported) unsupported.asArray().push_back(importer::toValue(u));
  return codec::RecordBuilder()
      .add("Items", "items", std::move(items))
      .add("Summary", "summary", std::move(summary))
      .opt("Groups", "groups", std::move(groups))
      .opt("NotFound", "notFound", std::move(notFound))
      .opt("DriftWarnings", "driftWarnings", codec::Value::strings(view.driftWarnings))
      .opt("SkippedActive", "skippedActive", codec::Value::strings(view.skippedActive))
      .opt("SkippedHooked", "skippedHooked", codec::Value::strings(view.skippedHooked))
      .opt("SkippedUnsupported", "skippedUnsupported", std::move(unsupported))
      .build();
}

std::string installFirstHint(const std::map<std::string, int>& missingTokens) {
  std::string hosts;
  // Each host brings its own leading space, so codex and hermes give "plugin install codex
  // hermes". The counts are not used, and the callers here ask only when there is at least one
  // host.
  for (const auto& [host, n] : missingTokens) hosts += " " + host;
  return "Run `nuvcli plugin install" + hosts + "` first";
}

void renderScanGroupTable(std::ostream& out, const ScanView& view) {
  out << padRight("PLATFORM", 12) << "  " << padRight("AREA/PROJECT", 42) << "  " << padLeft("SESS", 5) << "  "
      << padLeft("MESSAGES", 8) << "  DATE RANGE\n";
  out << std::string(92, '-') << "\n";
  int64_t messages = 0;
  for (const auto& g : view.groups) {
    // The end of the area is kept because it tells projects apart. Length is measured in bytes
    // here: for plain ASCII the ellipsis and 41 bytes fill the 42 columns exactly, while other
    // text may come out shorter and is padded.
    std::string area = g.area.size() > 42 ? "…" + tailBytes(g.area, 41) : g.area;
    std::string range = g.dateFrom;
    // A group whose sessions all fall on one day shows that date once.
    if (!g.dateTo.empty() && g.dateTo != g.dateFrom) range += "→" + g.dateTo;
    out << padRight(g.platform, 12) << "  " << padRight(area, 42) << "  " << padLeft(std::to_string(g.sessions), 5)
        << "  " << padLeft(std::to_string(g.messages), 8) << "  " << range << "\n";
    messages += g.messages;
  }
  out << std::string(92, '-') << "\n";
  // New and imported may add up to less than the sessions, because unsupported ones and those
  // without a token are in neither figure though they are in the list and in the message total.
  out << fmt::format("TOTAL: {} groups · {} sessions · {} messages ({} new · {} imported)\n", view.groups.size(),
                     view.items->size(), messages, view.summary.newCount, view.summary.alreadySubmitted);
  out << "(run with --detail to list every session; --format json for machine detail)\n\n";
}

void renderScanDetailTable(std::ostream& out, const ScanView& view) {
  out << padRight("PLATFORM", 14) << "  " << padRight("PATH", 55) << "  " << padRight("DATE", 12) << "  "
      << padLeft("MESSAGES", 8) << "  " << padLeft("TOOLCALLS", 9) << "  STATUS\n";
  out << std::string(115, '-') << "\n";
  for (const auto& item : *view.items) {
    ScanItemView it = scanItemView(item);
    // Three dots and the last 52 bytes make up the 55 columns; the end is kept because it holds
    // the file name.
    std::string path = it.path.size() > 55 ? "..." + tailBytes(it.path, 52) : it.path;
    out << padRight(it.platform, 14) << "  " << padRight(path, 55) << "  " << padRight(it.date, 12) << "  "
        << padLeft(std::to_string(it.messages), 8) << "  " << padLeft(std::to_string(it.toolCalls), 9) << "  "
        << (it.status.empty() ? "ready" : it.status) << "\n";
  }
  out << "\n";
}

// Writes the table, then the notes on what was not found, skipped or lacks a token, and last the
// notice. An empty list replaces only the table: the notes still follow, and they may explain why
// nothing was found.
void renderConversationScan(std::ostream& out, const ScanView& view, bool detail) {
  if (view.items->empty()) {
    out << "No sessions found.\n\n";
  } else if (detail) {
    renderScanDetailTable(out, view);
  } else {
    renderScanGroupTable(out, view);
  }
  if (!view.notFound.empty()) {
    out << "Not found:\n";
    for (const auto& [p, msg] : view.notFound) out << "  [" << p << "] " << msg << "\n";
    out << "\n";
  }
  // Prints one line per entry and a closing blank line only if there were entries, so empty
  // sections leave no gap.
  auto section = [&out](const std::vector<std::string>& lines, std::string_view prefix) {
    for (const auto& l : lines) out << prefix << l << "\n";
    if (!lines.empty()) out << "\n";
  };
  section(view.driftWarnings, "  WARNING: ");
  section(view.skippedActive, "  skipped (active session, still being written): ");
  section(view.skippedHooked, "  skipped (hook-owned (live plugin already captures it)): ");
  for (const auto& u : view.skippedUnsupported) {
    // These entries carry their own reason, so they cannot use the fixed prefix of the sections
    // above.
    out << "  skipped (" << (u.Reason.empty() ? "unsupported" : u.Reason) << "): " << u.Path << "\n";
  }
  if (!view.skippedUnsupported.empty()) out << "\n";
  if (!view.missingTokens.empty()) {
    std::string hosts;
    for (const auto& [host, n] : view.missingTokens) {
      // The hosts appear twice in this note: in the command to run and here with their counts, as
      // in "codex (3 session(s)), hermes (1 session(s))".
      hosts += fmt::format("{}{} ({} session(s))", hosts.empty() ? "" : ", ", host, n);
    }
    out << "  no agent token (" << installFirstHint(view.missingTokens) << "): " << hosts << "\n\n";
  }
  // The notice comes last on each path, so before an upload it stands directly above the question
  // that asks for consent.
  out << "\n" << kPrivacyNotice;
}

}  // namespace nuvemo::cli
