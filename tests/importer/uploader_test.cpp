/*
 * Drives the uploader over real HTTP against a local server that records the requests and answers
 * from a handler, which gets the zero-based request index. A conversation is split into batches by
 * a byte budget and sent in order, and the status returned is the one from the last batch. The
 * tests then read the recorded bodies to check the batch flags, or compare the returned status or
 * error text. Upload and UploadAsync share the splitting but set different flags.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "codec/json.h"
#include "importer/loopback_server.h"
#include "importer/uploader.h"

namespace nuvemo::importer {
namespace {

using loopback::RecordingServer;

// A conversation of `n` messages of about `size` bytes each.
Conversation conversation(int n, size_t size = 100) {
  // Roles alternate, timestamps count up from 1000, and the content repeats one letter per
  // message: a, b, c and so on. A recorded body thus shows which messages it carries.
  Conversation c;
  c.ID = "import-claude-code-s1";
  c.item.Path = "/p/s1.jsonl";
  for (int i = 0; i < n; ++i) {
    c.Messages.push_back({i % 2 ? "assistant" : "user", 1000 + i, codec::Value(std::string(size, 'a' + i)), {}, ""});
  }
  return c;
}

codec::Value body(const loopback::Seen& s) {
  // Fatal assertions work only in functions returning void, so a parse failure is reported as
  // non-fatal and a default value is returned.
  auto v = codec::parseJSON(s.body);
  EXPECT_TRUE(v) << s.body;
  return v ? *v : codec::Value();
}

// The result is spliced in as raw JSON, so callers pass a complete JSON value, quotes and braces
// included.
void okEnvelope(httplib::Response& res, const std::string& result) {
  res.set_content(R"({"status":"ok","result":)" + result + "}", "application/json");
}

TEST(UploaderTest, SyncBatchesFlushOnlyOnTheLast) {
  RecordingServer srv([](size_t i, const httplib::Request&, httplib::Response& res) {
    // The last batch gets a different answer from the first two, which shows whose status Upload
    // returns.
    okEnvelope(res, i == 2 ? R"({"status":"extraction_pending"})" : R"({"status":"accepted"})");
  });
  auto up = NewUploader(srv.url());
  up->setMaxBatchBytes(300);  // two ~140-byte messages per batch
  auto st = up->Upload(base::Context::background(), "nvt_token123456", conversation(6));
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(*st, "extraction_pending");
  auto seen = srv.seen();
  // Two messages of about 140 bytes fit into 300 and a third would make 420, so six messages take
  // three requests.
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].path, "/api/v1/mem/agent-memory");
    EXPECT_EQ(seen[i].authorization, "Bearer nvt_token123456");
    EXPECT_EQ(seen[i].contentType, "application/json");
    codec::Value b = body(seen[i]);
    EXPECT_EQ(b.getString("conversationId"), "import-claude-code-s1");
    EXPECT_EQ(b.find("messages")->asArray().size(), 2u);
    EXPECT_EQ(b.find("flush")->asBool(), i == 2);
    EXPECT_TRUE(b.find("sync")->asBool());
    // The members of the offline mode must be absent here, not merely false.
    EXPECT_EQ(b.find("offline"), nullptr);
    EXPECT_EQ(b.find("offlineBatchIndex"), nullptr);
    // One connection serves every batch.
    EXPECT_EQ(seen[i].remotePort, seen[0].remotePort);
  }
  // The body's member order and escapes are the project's JSON layout.
  EXPECT_EQ(
      seen[0].body.rfind(
          R"({"conversationId":"import-claude-code-s1","messages":[{"role":"user","timestamp":1000,"content":"aaaa)",
          0),
      0u);
  // With the closing brace in the pattern, this also pins flush and sync as the last two members.
  EXPECT_NE(seen[2].body.find(R"("flush":true,"sync":true})"), std::string::npos);
}

TEST(UploaderTest, OfflineBatchIndexes) {
  RecordingServer srv(
      [](size_t, const httplib::Request&, httplib::Response& res) { okEnvelope(res, R"({"status":"queued"})"); });
  auto up = NewUploader(srv.url());
  up->setMaxBatchBytes(300);
  auto st = up->UploadAsync(base::Context::background(), "nvt_x", conversation(6));
  ASSERT_TRUE(st);
  EXPECT_EQ(*st, "queued");
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    codec::Value b = body(seen[i]);
    EXPECT_TRUE(b.find("offline")->asBool());
    // Unlike the sync upload, no offline batch asks for a flush, not even the last.
    EXPECT_FALSE(b.find("flush")->asBool());
    EXPECT_EQ(b.find("sync"), nullptr);
    const codec::Value* idx = b.find("offlineBatchIndex");
    // The first batch leaves its index out, and the later ones carry 1 and 2.
    if (i == 0) {
      EXPECT_EQ(idx, nullptr);
    } else {
      ASSERT_NE(idx, nullptr);
      // Comparing the JSON text also checks the type: an index sent as a string would come out in
      // quotes.
      EXPECT_EQ(codec::writeJSON(*idx), std::to_string(i));
    }
  }
}

TEST(UploaderTest, StatusRules) {
  // For an accepted answer, a non-empty result status wins, then flushed being true gives
  // "flushed", and otherwise the outcome is "submitted". An envelope status of 0, "ok" or none at
  // all is a success, but an error member fails the upload even beside status 0.
  struct Case {
    int code;
    std::string body;
    std::string wantStatus;  // empty: an error is expected
    // Compared in full, so it also pins how a server's text is cleaned: outer whitespace trimmed,
    // control bytes shown as \x1b, tokens replaced by [redacted], and the length capped, with 5000
    // bytes cut to 4096.
    std::string wantError;
    // Placed last with a default so that rows can omit it. The label matters: a body that is not
    // JSON still counts as submitted when it is sent as application/json, while the HTML pages
    // under other types are refused.
    std::string contentType = "application/json";
  } cases[] = {
      {200, R"({"status":0,"result":{"status":"queued"}})", "queued", ""},
      {200, R"({"status":"ok","result":{"flushed":true}})", "flushed", ""},
      // A 2xx is accepted only when its envelope carries no error, and only from the backend.
      {200, R"({"status":30003,"error":"invalid or rotated agent token"})", "",
       "agent-memory POST 200: auth: invalid or rotated agent token (status 30003)"},
      {202, R"({"status":30104,"error":"slow down"})", "",
       "agent-memory POST 202: rate_limit: slow down (status 30104)"},
      {200, R"({"status":0,"error":"partial write"})", "", "agent-memory POST 200: upstream: partial write (status 0)"},
      {200, R"({"status":40001})", "", "agent-memory POST 200: upstream: upstream errno 40001 (status 40001)"},
      {200, "<!DOCTYPE html><html><body>Sign in to the Wi-Fi</body></html>", "",
       R"(agent-memory POST 200: unexpected content type "text/html; charset=utf-8" instead of the backend's JSON)",
       "text/html; charset=utf-8"},
      {200, "\n <html><body>proxy</body></html>", "",
       R"(agent-memory POST 200: unexpected content type "text/plain" instead of the backend's JSON)", "text/plain"},
      {502, "\x1b]0;owned\x07\x1b[2J bad gateway", "", "agent-memory POST 502: \\x1b]0;owned\\x07\\x1b[2J bad gateway"},
      {200, "", "submitted", ""},
      {200, "not json", "submitted", ""},
      {201, R"({"result":{"flushed":true}})", "flushed", ""},
      {200, R"({"result":{"status":"","flushed":false}})", "submitted", ""},
      {200, R"({"result":{"status":"custom"}})", "custom", ""},
      {401, "  {\"error\":\"bad token nvt_abcdefgh1234\"}\n", "",
       R"(agent-memory POST 401: {"error":"bad token [redacted]"})"},
      {500, std::string(5000, 'e'), "", "agent-memory POST 500: " + std::string(4096, 'e')},
  };
  // One server answers each case in turn.
  std::atomic<const Case*> current{nullptr};
  // The handler runs on another thread while the test thread waits in Upload, so the current row
  // is handed over through an atomic pointer.
  RecordingServer srv([&](size_t, const httplib::Request&, httplib::Response& res) {
    const Case* c = current.load();
    res.status = c->code;
    res.set_content(c->body, c->contentType);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    SCOPED_TRACE(c.body);
    current = &c;
    // A single message makes a single batch, and then the error text has no "batch 1/1" prefix. A
    // new uploader per row keeps connections from carrying over.
    auto st = NewUploader(srv.url())->Upload(base::Context::background(), "nvt_t", conversation(1));
    if (c.wantStatus.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.wantError);
    } else {
      ASSERT_TRUE(st) << st.error().text();
      EXPECT_EQ(*st, c.wantStatus);
    }
  }
}

TEST(UploaderTest, FailureStopsLaterBatches) {
  RecordingServer srv([](size_t i, const httplib::Request&, httplib::Response& res) {
    if (i == 1) {
      res.status = 503;
      res.set_content("busy", "text/plain");
      return;
    }
    okEnvelope(res, "{}");
  });
  auto up = NewUploader(srv.url());
  up->setMaxBatchBytes(150);  // one message per batch
  auto st = up->Upload(base::Context::background(), "nvt_t", conversation(4));
  ASSERT_FALSE(st);
  // The batch number in the message counts from one, so request index 1 is reported as 2 of 4.
  EXPECT_EQ(st.error().text(), "batch 2/4: agent-memory POST 503: busy");
  // Two requests in all: the refused batch is not retried here, and batches three and four are not
  // sent.
  EXPECT_EQ(srv.seen().size(), 2u);
}

TEST(UploaderTest, NoMessagesAndOversizedMessage) {
  RecordingServer srv([](size_t, const httplib::Request&, httplib::Response& res) { okEnvelope(res, "{}"); });
  auto up = NewUploader(srv.url());
  auto empty = up->Upload(base::Context::background(), "nvt_t", conversation(0));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "conversation import-claude-code-s1 has no messages to upload");
  // The empty conversation is refused before anything goes out.
  EXPECT_TRUE(srv.seen().empty());

  // Default budget: a message larger than 65536 bytes goes alone.
  Conversation c = conversation(3, 40000);
  // Any two neighbours exceed the budget, as 40000 and 70000 make 110000, so each message travels
  // alone. The middle one is over the budget by itself and is still sent, not refused.
  c.Messages[1].Content = codec::Value(std::string(70000, 'z'));
  ASSERT_TRUE(up->Upload(base::Context::background(), "nvt_t", c));
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) EXPECT_EQ(body(s).find("messages")->asArray().size(), 1u);
}

TEST(UploaderTest, TransportFailuresAndCancellation) {
  // Nothing listens on a port the server gave back.
  std::string deadURL;
  {
    RecordingServer gone([](size_t, const httplib::Request&, httplib::Response&) {});
    // The address is copied out because the server is gone at the closing brace.
    deadURL = gone.url();
  }
  auto refused = NewUploader(deadURL)->Upload(base::Context::background(), "nvt_t", conversation(1));
  ASSERT_FALSE(refused);
  // Only the start is compared, since the reason after it depends on the system.
  EXPECT_EQ(refused.error().text().rfind("Post \"" + deadURL + "/api/v1/mem/agent-memory\": ", 0), 0u);

  // A server that stalls: cancellation ends the transfer promptly.
  RecordingServer slow([](size_t, const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    okEnvelope(res, "{}");
  });
  auto [ctx, cancel] = base::Context::background().withCancel();
  // The init-capture gives the thread its own copy of the cancel function; before C++20 a
  // structured binding cannot be captured by its plain name.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto st = NewUploader(slow.url())->Upload(ctx, "nvt_t", conversation(1));
  auto took = std::chrono::steady_clock::now() - start;
  // Join before the assertions: a fatal one returns from the test, and destroying a thread that is
  // still joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(base::kCancelled)) << st.error().text();
  // Cancellation comes at 200 ms and the answer no sooner than 2000 ms, so a limit of 1500 tells
  // the two apart and leaves slack for a busy machine.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace nuvemo::importer
