#include "cli/import_upload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/stop_thread.h"
#include "output/redact.h"

namespace nuvemo::cli {

namespace {

using importer::Item;

bool isExtractionDeferred(const std::string& status) { return status == "extraction_pending"; }

// One finished item: its lines for each stream and how it counts.
struct Outcome {
  std::string outText, errText;
  enum class Kind { Uploaded, Failed, Skipped, NotAttempted } kind = Kind::Skipped;
};

// A session read from disk, or the outcome that ends it before any upload.
struct ReadItem {
  std::optional<importer::Conversation> conv;
  Outcome early;
};

std::string lineStart(const Item& item) { return "  [" + item.Platform + "] " + item.Path + " → "; }

ReadItem readItem(const UploadLoop& loop, const importer::Registry& registry, const Item& item) {
  ReadItem r;
  const std::string where = lineStart(item);
  if (loop.base.done()) {
    r.early.kind = Outcome::Kind::NotAttempted;
    return r;
  }
  importer::ScannerPtr scanner = registry.ScannerFor(item.Platform);
  if (!scanner) {
    r.early.errText = where + "no scanner, skipped\n";
    return r;
  }
  auto conv = scanner->Read(item);
  if (!conv) {
    r.early.errText = where + "read error: " + conv.error().text() + "\n";
    return r;
  }
  if (!*conv || (*conv)->Messages.empty()) {
    r.early.errText = where + "skipped (no parseable messages)\n";
    return r;
  }
  r.conv = std::move(**conv);
  return r;
}

Outcome uploadItem(const UploadLoop& loop, importer::Service& svc, const Item& item, ReadItem read) {
  if (!read.conv) return std::move(read.early);
  Outcome o;
  const std::string where = lineStart(item);
  if (loop.base.done()) {
    o.kind = Outcome::Kind::NotAttempted;
    return o;
  }
  auto [sessionCtx, cancel] = loop.budget.count() > 0 ? loop.base.withTimeout(loop.budget) : loop.base.withCancel();
  auto res = svc.RunOne(sessionCtx, *read.conv, importer::RunOpts{true, loop.force, loop.async});
  cancel();
  if (!res && loop.base.done()) {
    // Cut off mid-upload: not a failure of the session.
    o.kind = Outcome::Kind::NotAttempted;
  } else if (!res) {
    o.outText = where + "failed: " + res.error().text() + "\n";
    o.kind = Outcome::Kind::Failed;
  } else if (res->Skipped) {
    o.outText = where + "skipped (" + res->SkipReason + ")\n";
  } else {
    o.outText = where + res->Status + "\n";
    o.kind = Outcome::Kind::Uploaded;
    if (isExtractionDeferred(res->Status)) {
      o.errText = "  warning: [" + item.Platform + "] " + item.Path +
                  " → upload landed but extraction was deferred upstream (extraction_pending); data is safe on the "
                  "server\n";
    }
  }
  return o;
}

}  // namespace

UploadTally uploadItems(const UploadLoop& loop, importer::Service& svc, const importer::Registry& registry,
                        std::vector<Item>& items) {
  const size_t n = items.size();
  // Finished items that wait for an earlier one before they are printed.
  std::map<size_t, Outcome> waiting;
  std::mutex mu;
  size_t printed = 0;
  int done = 0;
  uint64_t doneBytes = 0, totalBytes = 0;
  for (const auto& it : items) totalBytes += static_cast<uint64_t>(std::max<int64_t>(it.SizeBytes, 0));
  UploadTally tally;
  auto drawProgress = [&] { loop.progress(done, static_cast<int>(n), doneBytes, totalBytes); };

  // Under `mu`: prints every finished item that has no unfinished one before it.
  auto flushInOrder = [&] {
    auto next = waiting.begin();
    if (next != waiting.end() && next->first == printed && loop.clearProgress) loop.clearProgress();
    for (; next != waiting.end() && next->first == printed; next = waiting.erase(next), ++printed) {
      const Outcome& o = next->second;
      switch (o.kind) {
        case Outcome::Kind::Uploaded: ++tally.uploaded; break;
        case Outcome::Kind::Failed: ++tally.failed; break;
        case Outcome::Kind::Skipped: ++tally.skipped; break;
        case Outcome::Kind::NotAttempted:
          if (!tally.interrupted) *loop.err << "import aborted: " << loop.base.err().text() << "\n" << std::flush;
          tally.interrupted = true;
          ++tally.notAttempted;
          break;
      }
      // Error texts carry what servers said and the API base URL: masked like every output.
      if (!o.errText.empty()) *loop.err << output::RedactLogBytes(o.errText) << std::flush;
      if (!o.outText.empty()) *loop.out << output::RedactLogBytes(o.outText) << std::flush;
    }
    if (loop.progress && printed < n) drawProgress();
  };

  auto sizeOf = [&](size_t i) { return static_cast<uint64_t>(std::max<int64_t>(items[i].SizeBytes, 0)); };
  auto finish = [&](size_t i, Outcome o, uint64_t sizeBytes) {
    // Moved out and dropped (assigning an empty item would keep the strings' buffers);
    // only this worker ever reads it.
    (void)std::exchange(items[i], Item{});
    std::lock_guard lk(mu);
    waiting.emplace(i, std::move(o));
    ++done;
    doneBytes += sizeBytes;
    flushInOrder();
  };

  std::atomic<size_t> next{0};
  size_t workers = std::min<size_t>(static_cast<size_t>(std::max(loop.jobs, 1)), n);
  // A lone worker reads its next session while the current one uploads, so reading and
  // the network wait on each other less; several workers already overlap one another, and
  // read-ahead in each would hold twice the sessions in memory. A large session is read
  // only when its turn comes.
  const bool readAhead = workers == 1 && !loop.pacer;
  auto worker = [&] {
    std::future<ReadItem> ahead;
    for (size_t i = next++; i < n;) {
      ReadItem read = ahead.valid() ? ahead.get() : readItem(loop, registry, items[i]);
      size_t j = next++;
      if (readAhead && j < n && items[j].SizeBytes <= kReadAheadMaxBytes) {
        try {
          ahead = std::async(std::launch::async, [&, j] { return readItem(loop, registry, items[j]); });
        } catch (const std::system_error&) {
          // No thread to spare: the session is read when its turn comes.
        }
      }
      const uint64_t sizeBytes = sizeOf(i);
      finish(i, uploadItem(loop, svc, items[i], std::move(read)), sizeBytes);
      i = j;
    }
  };
  // Under a pacer one thread reads the sessions, largest first so that the longest uploads
  // do not start last, each once the pacer admits it (its file size standing for what it
  // holds in memory), and hands them to upload workers started as they are needed: the
  // buffers a reading thread keeps then exist once, not in every worker.
  auto pacedRun = [&] {
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizeOf(a) > sizeOf(b); });
    std::mutex qmu;
    std::condition_variable qcv;
    std::deque<std::pair<size_t, ReadItem>> ready;
    size_t idle = 0;
    bool readingDone = false;
    auto uploadWorker = [&] {
      for (;;) {
        std::pair<size_t, ReadItem> job;
        {
          std::unique_lock lk(qmu);
          ++idle;
          qcv.wait(lk, [&] { return !ready.empty() || readingDone; });
          --idle;
          if (ready.empty()) return;
          job = std::move(ready.front());
          ready.pop_front();
        }
        const uint64_t sizeBytes = sizeOf(job.first);
        Outcome o = uploadItem(loop, svc, items[job.first], std::move(job.second));
        loop.pacer->closeSession(sizeBytes);
        finish(job.first, std::move(o), sizeBytes);
      }
    };
    std::vector<base::StopThread> pool;
    for (size_t i : order) {
      const uint64_t sizeBytes = sizeOf(i);
      // Not admitted: the run was interrupted, and reading says so.
      const bool admitted = loop.pacer->openSession(loop.base, sizeBytes);
      ReadItem read = readItem(loop, registry, items[i]);
      if (!read.conv) {
        if (admitted) loop.pacer->closeSession(sizeBytes);
        finish(i, std::move(read.early), sizeBytes);
        continue;
      }
      std::lock_guard lk(qmu);
      ready.emplace_back(i, std::move(read));
      if (ready.size() > idle && pool.size() < workers) pool.emplace_back(uploadWorker);
      qcv.notify_one();
    }
    {
      std::lock_guard lk(qmu);
      readingDone = true;
    }
    qcv.notify_all();
  };
  {
    std::lock_guard lk(mu);
    if (loop.progress && n > 0) drawProgress();
  }
  // Keeps the progress line moving while long sessions upload.
  base::StopThread ticker;
  if (loop.progress) {
    ticker = base::StopThread([&](base::StopFlag& stop) {
      while (!stop.sleepFor(std::chrono::milliseconds(250))) {
        std::lock_guard lk(mu);
        if (!stop.requested() && printed < n) drawProgress();
      }
    });
  }
  if (loop.pacer) {
    pacedRun();
  } else if (workers <= 1) {
    worker();
  } else {
    std::vector<base::StopThread> pool;
    for (size_t w = 0; w < workers; ++w) pool.emplace_back(worker);
  }
  ticker.stop();
  if (loop.clearProgress) loop.clearProgress();
  return tally;
}

}  // namespace nuvemo::cli
