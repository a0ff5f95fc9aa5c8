#pragma once
// The upload loop of `import conversations run`: sessions go up on several workers at
// once, each session's batches in order, while the per-session lines appear in the order
// of the final items (each as soon as it and all before it are done).
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "importer/model.h"
#include "importer/scanner.h"
#include "importer/service.h"
#include "importer/upload_pacer.h"

namespace nuvemo::cli {

// `--jobs auto` (the default) lets the pacer choose how many sessions go at once, starting
// from kAutoJobsStart; a number fixes it.
inline constexpr const char* kAutoJobs = "auto";
inline constexpr int kAutoJobsStart = 4;
inline constexpr int kMaxUploadJobs = 32;
// Under `--jobs auto`, the bytes of session files open at once. A session in memory, read
// and encoded, takes about three quarters of its file's size (the bench corpus: peak RSS
// about 80 MiB with this budget full, most of it sessions).
inline constexpr uint64_t kAutoJobsMemoryBudget = 64 << 20;
// A lone worker reads its next session while the current one uploads only when that file
// is at most this large, so read-ahead never holds two large sessions at once.
inline constexpr int64_t kReadAheadMaxBytes = 16 << 20;

// What became of the final items; an interrupt leaves the rest not attempted.
struct UploadTally {
  int uploaded = 0;
  int failed = 0;
  int skipped = 0;
  int notAttempted = 0;
  bool interrupted = false;
};

struct UploadLoop {
  base::Context base;         // an interrupt cancels it
  base::Duration budget{};    // per session; zero means no deadline
  int jobs = kAutoJobsStart;  // with a pacer: how many sessions may be open at most
  bool force = false;
  bool async = false;
  std::ostream* out = nullptr;  // the per-session result lines
  std::ostream* err = nullptr;  // read problems, warnings, the abort line
  // Draws the live progress line, when there is a terminal to draw it on; the bytes are
  // the file sizes of the sessions done and of all of them.
  std::function<void(int done, int total, uint64_t doneBytes, uint64_t totalBytes)> progress;
  std::function<void()> clearProgress;
  // `--jobs auto`: admits each session; the uploader asks the same pacer before each batch.
  std::shared_ptr<importer::UploadPacer> pacer{};
};

// Each item is emptied once its outcome is made, so a long run holds less of its list as it
// goes; the list keeps its length.
UploadTally uploadItems(const UploadLoop& loop, importer::Service& svc, const importer::Registry& registry,
                        std::vector<importer::Item>& items);

}  // namespace nuvemo::cli
