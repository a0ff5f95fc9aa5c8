// nuvemo-dev-backend: a local stand-in for the backend API on 127.0.0.1, keeping its
// data in memory. Prints "listening on 127.0.0.1:<port>" as its first line.
#include <httplib.h>
#include <malloc.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "codec/json.h"
#include "routes.h"
#include "store.h"

namespace {

using namespace devbackend;

struct Options {
  int port = 0;
  std::string portFile;
  std::string dumpFile;
  std::set<std::string> apiKeys;
  std::vector<Fault> faults;
  size_t maxStoredBytes = kDefaultMaxStoredBytes;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "nuvemo-dev-backend: " << problem << "\n"
            << "usage: nuvemo-dev-backend [--port N] [--port-file FILE] [--api-key nvk_...]... [--dump FILE]\n"
            << "                          [--fault JSON]... [--max-stored-bytes N]\n"
            << "Account keys also come from NUVEMO_DEV_API_KEYS (comma or space separated).\n";
  std::exit(2);
}

void addKey(Options& o, const std::string& key) {
  if (!nuvemo::base::startsWith(key, "nvk_")) usage("api keys must start with nvk_");
  o.apiKeys.insert(key);
}

Options parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    if (size_t eq = arg.find('='); eq != std::string::npos && nuvemo::base::startsWith(arg, "--")) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (nuvemo::base::startsWith(arg, "--") && arg != "--help") {
      if (i + 1 >= argc) usage("missing value for " + arg);
      value = argv[++i];
    }
    if (arg == "--port") {
      char* end = nullptr;
      long p = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || p < 0 || p > 65535) usage("bad --port " + value);
      o.port = static_cast<int>(p);
    } else if (arg == "--port-file") {
      o.portFile = value;
    } else if (arg == "--dump") {
      o.dumpFile = value;
    } else if (arg == "--max-stored-bytes") {
      char* end = nullptr;
      unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || end == value.c_str() || *end != '\0') usage("bad --max-stored-bytes " + value);
      o.maxStoredBytes = static_cast<size_t>(n);
    } else if (arg == "--api-key") {
      addKey(o, value);
    } else if (arg == "--fault") {
      auto v = nuvemo::codec::parseJSON(value);
      if (!v) usage("--fault: " + v.error().text());
      auto f = parseFault(*v);
      if (!f) usage("--fault: " + f.error().text());
      o.faults.push_back(*f);
    } else {
      usage("unknown argument " + arg);
    }
  }
  if (const char* env = std::getenv("NUVEMO_DEV_API_KEYS")) {
    for (const auto& k : nuvemo::base::fields(nuvemo::base::replaceAll(env, ",", " "))) addKey(o, k);
  }
  return o;
}

// Written whole to a temporary file and renamed, so readers never see half a file.
std::string writeAtomically(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
    out.flush();
    if (!out) return "write " + tmp + " failed";
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return "rename " + tmp + ": " + ec.message();
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  Options opts = parseArgs(argc, argv);
  // Request bodies grow in small steps and everything received is kept: memory the heap
  // keeps instead of mapping and returning it page by page saves most of the page faults.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);

  // Signals are taken by one thread with sigwait; every other thread has them blocked.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  Store store(opts.apiKeys, opts.maxStoredBytes);
  store.setFaults(opts.faults);
  Stopper stopper;
  httplib::Server svr;
  // Answers go out in two writes; without this each one waits on delayed acknowledgement.
  svr.set_tcp_nodelay(true);
  // Clients keep idle connections open, and each one holds a worker until its keep-alive
  // ends; a small pool made the next client wait those five seconds.
  svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // The library closes a connection after five requests; an import sends thousands.
  svr.set_keep_alive_max_count(100000);
  auto dump = [&store, &opts]() -> std::string {
    if (opts.dumpFile.empty()) return "";
    return writeAtomically(opts.dumpFile, nuvemo::codec::writeJSON(store.state(), {2, false, true}));
  };
  installRoutes(svr, store, stopper, dump);

  int port = opts.port;
  if (port == 0) {
    port = svr.bind_to_any_port("127.0.0.1");
  } else if (!svr.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "nuvemo-dev-backend: cannot listen on 127.0.0.1:" << opts.port << "\n";
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  if (!opts.portFile.empty()) {
    if (std::string err = writeAtomically(opts.portFile, std::to_string(port) + "\n"); !err.empty()) {
      std::cerr << "nuvemo-dev-backend: " << err << "\n";
      return 1;
    }
  }

  // Ends the process once: the dump is written, then the workers are not joined (one
  // may sit on an idle kept-alive connection for seconds).
  std::once_flag finishing;
  auto finish = [&] {
    std::call_once(finishing, [&] {
      int rc = 0;
      if (std::string err = dump(); !err.empty()) {
        std::cerr << "nuvemo-dev-backend: " << err << "\n";
        rc = 1;
      }
      std::fflush(nullptr);
      std::_Exit(rc);
    });
  };
  std::atomic<bool> listening{true};
  std::thread signals([&] {
    int sig = 0;
    sigwait(&sigs, &sig);
    stopper.stop();
    svr.stop();
    // Requests in progress get a moment to finish before the dump is taken.
    for (int i = 0; i < 50 && listening; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    finish();
  });
  signals.detach();

  svr.listen_after_bind();
  listening = false;
  stopper.stop();
  finish();
}
