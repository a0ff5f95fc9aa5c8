#include "cli/import_prepare.h"

#include "cli/import_view.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "base/strings.h"
#include "core/account.h"
#include "core/install_marks.h"
#include "importer/items.h"
#include "importer/platforms.h"
#include "importer/resolve_nvt.h"
#include "importer/scanner.h"
#include "importer/service.h"
#include "importer/state.h"
#include "importer/submitted_marks.h"
#include "output/cli_error.h"

namespace nuvemo::cli {

namespace {

using importer::PlatformID;

std::string accountScope(const core::Paths& paths) {
  const char* key = std::getenv("NUVCLI_API_KEY");
  return core::AccountScope(key == nullptr ? "" : key, core::ReadAccountID(paths.AccountFile()));
}

void dropPlatform(std::vector<PlatformID>& platforms, const PlatformID& p) { std::erase(platforms, p); }

// Exports Hermes' sessions when Hermes is scanned from its own database.
base::Status bridgeHermes(const base::Context& ctx, Prepared& prep, const std::string& until) {
  if (!importer::ShouldBridgeHermes(prep.platforms, prep.roots)) return {};
  auto m = importer::MaterializeHermes(ctx, until);
  if (!m) {
    if (!prep.defaultScope) return base::fail(output::IOErr(importer::kHermes, "materialize", m.error()).toError());
    std::cerr << "hermes: skipped (" << m.error().text() << ")\n";
    dropPlatform(prep.platforms, importer::kHermes);
    return {};
  }
  if (m->SessionCount == 0) {
    m->Cleanup();
    std::cerr << "hermes: no ended sessions to import\n";
    dropPlatform(prep.platforms, importer::kHermes);
    return {};
  }
  prep.roots[importer::kHermes] = {m->Dir};
  *prep.cleanup = importer::HermesCleanup(std::move(*m));
  return {};
}

}  // namespace

std::vector<std::string> namedPlatforms(const Invocation& inv) {
  std::vector<std::string> names = inv.args;
  for (auto& v : inv.cmd->flagList("platform")) names.push_back(v);
  return names;
}

std::map<PlatformID, std::vector<std::string>> parsePathRoots(const std::vector<std::string>& values,
                                                              std::ostream& err) {
  std::map<PlatformID, std::vector<std::string>> roots;
  for (const auto& v : values) {
    size_t eq = v.find('=');
    std::string_view platform = eq == std::string::npos ? "" : base::trimSpace(std::string_view(v).substr(0, eq));
    std::string_view root = eq == std::string::npos ? "" : base::trimSpace(std::string_view(v).substr(eq + 1));
    // An empty side would scan nothing or a folder named after nothing; say so instead.
    if (platform.empty() || root.empty()) {
      err << "--path " << base::goQuote(v) << ": expected format platform=path, ignoring\n";
      continue;
    }
    roots[std::string(platform)].push_back(std::string(root));
  }
  return roots;
}

std::map<PlatformID, std::vector<importer::HookInterval>> loadHookMarks(const core::Paths& paths) {
  std::map<PlatformID, std::vector<importer::HookInterval>> marks;
  for (const auto& [platform, intervals] : core::LoadInstallIntervals(paths.dataDir, accountScope(paths))) {
    auto& out = marks[platform];
    for (const auto& iv : intervals) out.push_back({iv.from, iv.to});
  }
  return marks;
}

void annotateMissingTokens(std::vector<importer::Item>& items) {
  std::map<PlatformID, bool> hasToken;
  for (auto& it : items) {
    if (!it.Status.empty()) continue;
    auto [known, fresh] = hasToken.try_emplace(importer::AttributionPlatform(it), false);
    if (fresh) known->second = importer::ResolveNvt(known->first).has_value();
    if (!known->second) it.Status = kStatusNoToken;
  }
}

base::Result<Prepared> prepareImport(Invocation& inv, const frame::Deps& deps, const PrepareOptions& opts) {
  Prepared prep;
  std::vector<std::string> names = namedPlatforms(inv);
  if (!names.empty()) {
    auto parsed = importer::ParsePlatforms(names);
    if (!parsed) return base::fail(output::Invalid(parsed.error().text(), kPlatformHint).toError());
    prep.platforms = std::move(*parsed);
  } else {
    prep.platforms = importer::DefaultRegistry().DefaultPlatforms();
    prep.defaultScope = true;
  }
  if (auto st = importer::ValidateSince(opts.since); !st) {
    return base::fail(output::Invalid(st.error().text(), "").toError());
  }
  if (!opts.until.empty() && !importer::ValidateSince(opts.until)) {
    return base::fail(output::Invalid("--until must be YYYY-MM-DD, got " + base::goQuote(opts.until), "").toError());
  }
  prep.roots = parsePathRoots(inv.cmd->flagList("path"), std::cerr);
  if (auto st = bridgeHermes(inv.ctx, prep, opts.until); !st) return base::fail(st.error());

  const core::Paths& paths = *deps.Config->paths;
  importer::Service scanner(importer::ServiceDeps{importer::DefaultRegistry(), prep.roots, "", "", nullptr, {}, {}});
  importer::ScanOptions scanOpts{opts.since, opts.skipCounts, loadHookMarks(paths)};
  auto report = scanner.ScanWith(prep.platforms, scanOpts);
  if (!report) return base::fail(report.error());
  prep.report = std::move(*report);

  prep.statePath = importer::resolveStatePath(paths);
  prep.stateScope = importer::importStateScope(deps.Config->apiBaseURL, paths.AccountFile());
  prep.items = std::move(prep.report.Items);
  importer::markSubmittedItems(std::cerr, prep.statePath, prep.stateScope, prep.items);
  annotateMissingTokens(prep.items);
  prep.items = importer::FilterItemsSince(std::move(prep.items), opts.since);
  return prep;
}

}  // namespace nuvemo::cli
