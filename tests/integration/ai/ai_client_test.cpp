// The AI client against the loopback fake service: bodies as they reach it, the reply table,
// cancellation, the time limit and the key rules.
#include "ai/ai_client.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai/http_client.h"
#include "app/command_bodies.h"
#include "support/fake_ai_service.h"
#include "support/test_kit.h"

namespace quelvora::ai {
namespace {

using quelvora::testing::FakeAiService;
using quelvora::testing::ScriptedReply;
using Clock = std::chrono::steady_clock;

// Drives chat_completion and create_embedding over real HTTP against a local fake service, then
// checks the returned value or error, the requests the fake recorded and, in some tests, the lines
// written to stderr. A test scripts a reply for a path before it makes the call; a scripted reply
// serves one request, after which the fake goes back to its default answer. Cancellation runs
// through a shared counter and a notification: watch() records the counter's present value and
// cancel() raises it and wakes the waiters, so a watch must be taken before the cancel that is
// meant to end its call.
constexpr const char* kKey = "sk-test-key-0123456789";

ScriptedReply reply(int status, std::string body, std::string type = "application/json") {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

// Gives each test its own fake service, client and cancel state, so that scripted replies and
// recorded requests never carry over. The client is declared after the fake and is therefore
// destroyed before it.
class AiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = FakeAiService::start();
    ASSERT_NE(fake_, nullptr);
    auto client = HttpClient::create(HttpClient::kDefaultTimeoutSeconds, fake_->base_url());
    ASSERT_OK(client);
    client_ = *client;
  }

  // Sends one user message with the fixture's client. The defaults give a plain text request with
  // a well-formed key and no way to cancel it.
  Result<ChatReply> chat(const std::string& text, bool json_mode = false,
                         const std::optional<CancelWatch>& cancel = std::nullopt,
                         const std::string& key = kKey) {
    return chat_completion(*client_, key, kChatModel, {{"user", text}}, json_mode, cancel);
  }

  // Takes a snapshot of the counter at the moment of the call. A later cancel() makes the counter
  // differ from it, while a watch taken after that cancel starts from the new value and is
  // unaffected.
  CancelWatch watch() { return CancelWatch{generation_, notify_, generation_->load()}; }

  // Waits until the fake has seen `n` requests (or a generous time has passed).
  void await_requests(std::size_t n) {
    // Polls every 5 ms, for the calls under test run on other threads and the fake's record is the
    // only sign that they have reached it.
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (fake_->requests().size() < n && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(fake_->requests().size(), n);
  }

  // The counter is raised before the wake, so a woken call that looks at it finds the new value;
  // in the other order it could see the old one and go on waiting.
  void cancel() {
    generation_->fetch_add(1);
    notify_->notify_waiters();
  }

  std::unique_ptr<FakeAiService> fake_;
  std::shared_ptr<HttpClient> client_;
  // Both are held by shared pointers, as every CancelWatch, and in one test an AppState, must
  // refer to the same counter and notification.
  std::shared_ptr<std::atomic<uint64_t>> generation_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<CancelNotify> notify_ = std::make_shared<CancelNotify>();
};

// Covers three request shapes: a plain string as content, a list of text and image parts, and an
// embedding input. Whole bodies are compared, so a change in key order, spacing or escaping fails
// the test.
TEST_F(AiClientTest, SendsTheBodiesAndHeadersByteForByte) {
  ASSERT_TRUE(chat("Hello \xE2\x82\xAC", false));
  ContentPart text;
  text.text = "What is this?";
  ContentPart image;
  image.kind = ContentPart::Kind::kImageUrl;
  image.url = "data:image/jpeg;base64,/9j/";
  std::vector<ChatMessage> messages = {{"system", std::string("S")},
                                       {"user", std::vector<ContentPart>{text, image}}};
  ASSERT_TRUE(chat_completion(*client_, kKey, kChatModel, messages, true, std::nullopt));
  ASSERT_TRUE(create_embedding(*client_, kKey, "words"));

  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  // Object keys come in alphabetical order without spaces, and the euro sign travels as its three
  // raw bytes, not as an escape.
  EXPECT_EQ(requests[0].body,
            "{\"max_completion_tokens\":8000,\"messages\":[{\"content\":\"Hello \xE2\x82\xAC\","
            "\"role\":\"user\"}],\"model\":\"gpt-5-nano-2025-08-07\"}");
  // The JSON mode flag adds response_format at the end. The test sets no detail for the image, so
  // "low" comes from the code under test.
  EXPECT_EQ(requests[1].body,
            R"({"max_completion_tokens":8000,"messages":[{"content":"S","role":"system"},)"
            R"({"content":[{"text":"What is this?","type":"text"},{"image_url":{"detail":"low",)"
            R"("url":"data:image/jpeg;base64,/9j/"},"type":"image_url"}],"role":"user"}],)"
            R"("model":"gpt-5-nano-2025-08-07","response_format":{"type":"json_object"}})");
  EXPECT_EQ(requests[2].path, "/v1/embeddings");
  EXPECT_EQ(requests[2].body, R"({"input":"words","model":"text-embedding-3-small"})");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.headers.at("authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    // An Expect header would ask the service for an interim answer before the body is sent; the
    // client must send none.
    EXPECT_EQ(r.headers.count("expect"), 0u);
  }
}

TEST_F(AiClientTest, ReadsRepliesAsTheTableSays) {
  // One row of the table. content_or_error is the content when ok is true and otherwise the
  // complete error message; finish_reason is compared only on success.
  struct Case {
    const char* name;
    ScriptedReply scripted;
    bool ok;
    std::string content_or_error;
    std::optional<std::string> finish_reason;
  };
  const std::string not_json = "this is not JSON";
  // An empty string is still content, whereas null, a number or a missing choice gives the "No
  // content" error. A finish reason that is not text is dropped without failing the call. The
  // Latin-1 row needs the charset from the content type: byte E9 must come back as the UTF-8 pair
  // C3 A9.
  const Case cases[] = {
      {"ordinary", reply(200, FakeAiService::chat_body("Hi")), true, "Hi", "stop"},
      {"empty content", reply(200, FakeAiService::chat_body("", "length")), true, "", "length"},
      {"null content, cut off",
       reply(200, R"({"choices":[{"message":{"content":null},"finish_reason":"length"}]})"), false,
       "No content in response", std::nullopt},
      {"no choices", reply(200, R"({"choices":[]})"), false, "No content in response",
       std::nullopt},
      {"number content", reply(200, R"({"choices":[{"message":{"content":5}}]})"), false,
       "No content in response", std::nullopt},
      {"finish reason not text",
       reply(200, R"({"choices":[{"message":{"content":"x"},"finish_reason":7}]})"), true, "x",
       std::nullopt},
      {"latin-1 reply",
       reply(200, "{\"choices\":[{\"message\":{\"content\":\"caf\xE9\"}}]}",
             "application/json; charset=iso-8859-1"),
       true, "caf\xC3\xA9", std::nullopt},
      {"unauthorized", reply(401, R"({"error":{"message":"bad key"}})"), false,
       R"(OpenAI API error: status=401 Unauthorized body={"error":{"message":"bad key"}})",
       std::nullopt},
      {"unknown status", reply(599, "oops", "text/plain"), false,
       "OpenAI API error: status=599 <unknown status code> body=oops", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->script("/chat/completions", c.scripted);
    auto r = chat("q");
    ASSERT_EQ(r.has_value(), c.ok) << (r ? r->content : r.error().message);
    if (c.ok) {
      EXPECT_EQ(r->content, c.content_or_error);
      EXPECT_EQ(r->finish_reason, c.finish_reason);
    } else {
      EXPECT_EQ(r.error().message, c.content_or_error);
    }
  }
  fake_->script("/chat/completions", reply(200, not_json));
  auto bad = chat("q");
  ASSERT_FALSE(bad);
  // Only the position part is checked, which leaves the parser free to word the rest.
  EXPECT_NE(bad.error().message.find(" at line 1 column "), std::string::npos)
      << bad.error().message;
}

TEST_F(AiClientTest, WritesTheDiagnosticLinesAndCutsTheBodyOnACharacter) {
  // 499 bytes, then a three-byte character over bytes 500-502, then more.
  const std::string head = R"({"choices":[{"message":{"content":")";
  // The filler is 499 minus the length of the opening JSON, which puts the three-byte character at
  // offset 499 whatever that opening measures.
  std::string body = head + std::string(499 - head.size(), 'x') + "\xE2\x82\xAC" +
                     std::string(100, 'y') + R"("},"finish_reason":"stop"}]})";
  const std::size_t prefix = body.find("\xE2\x82\xAC");
  ASSERT_EQ(prefix, 499u);
  fake_->script("/chat/completions", reply(200, body));
  ::testing::internal::CaptureStderr();
  // An empty key is no error: the request still goes out, and the log reports the key as absent.
  auto r = chat("q", false, std::nullopt, "");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_OK(r);
  // A cut at 500 bytes would keep one byte of the three-byte character, so the logged body steps
  // back to 499. The line carries no note on the bytes left out, unlike the long error texts
  // tested further down.
  EXPECT_EQ(log,
            "API KEY present: false\nAI REQUEST: model=gpt-5-nano-2025-08-07, messages=1\n"
            "AI HTTP STATUS: 200 OK\nAI HTTP BODY: " +
                body.substr(0, 499) + "\n");
  // The fake trims the header value; what matters is that no key follows.
  EXPECT_EQ(fake_->requests().back().headers.at("authorization"), "Bearer");
}

TEST_F(AiClientTest, KeyEchoedInABodyIsRedactedInLogsAndErrors) {
  // The service itself can repeat the key in its reply, so the client must replace it in whatever
  // it logs or returns, not just avoid printing its own copy.
  const std::string echo =
      std::string(R"({"error":{"message":"Incorrect API key provided: )") + kKey + R"("}})";
  fake_->script("/chat/completions", reply(401, echo));
  fake_->script("/embeddings", reply(401, echo));
  ::testing::internal::CaptureStderr();
  auto r = chat("q");
  auto e = create_embedding(*client_, kKey, "q");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  ASSERT_FALSE(e);
  EXPECT_EQ(log.find(kKey), std::string::npos) << log;
  // Finding the mask shows that the body was logged with the key replaced; the check before it
  // would also pass if nothing had been logged.
  EXPECT_NE(log.find("provided: ***"), std::string::npos) << log;
  EXPECT_EQ(r.error().message,
            "OpenAI API error: status=401 Unauthorized "
            "body={\"error\":{\"message\":\"Incorrect API key provided: ***\"}}");
  // The embedding error has the body alone, without the status that the chat error gives.
  EXPECT_EQ(e.error().message,
            "Embedding API error: {\"error\":{\"message\":\"Incorrect API key provided: ***\"}}");
}

TEST_F(AiClientTest, KeyThatIsNoKeyIsNeverSent) {
  struct Case {
    const char* name;
    std::string key;
    const char* error;
  };
  // A line break in a key would end the Authorization header and start another one, and the next
  // two keys hold characters outside ASCII. The literal with the no-break space is split because
  // "def" are hex digits and would otherwise be read as part of the escape. The very long key gets
  // a text of its own.
  const Case cases[] = {
      {"line breaks", "sk-abc\r\nX-Injected: yes", kBadKeyText},
      {"no-break space",
       "sk-abc\xC2\xA0"
       "def",
       kBadKeyText},
      {"u with diaeresis", "sk-\xC3\xBC-abc", kBadKeyText},
      {"five megabytes", std::string(5 * 1024 * 1024, 'k'), kLongKeyText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = chat("q", false, std::nullopt, c.key);
    auto e = create_embedding(*client_, c.key, "q");
    ASSERT_FALSE(r);
    ASSERT_FALSE(e);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(e.error().message, c.error);
  }
  // Both calls must refuse the key before anything goes out, so the fake has seen no request at
  // all.
  EXPECT_TRUE(fake_->requests().empty());
}

// Bodies made of a short reply and spaces before its last byte, so that their size is exact.
TEST_F(AiClientTest, ReplyBodiesAreReadUpTo16MiB) {
  const std::string chat_ok = FakeAiService::chat_body("fits");
  const std::string embedding_ok =
      R"({"object":"list","data":[{"object":"embedding","index":0,"embedding":[0.5]}]})";
  // Tops the body up with filler to exactly `total` bytes. `total` must be at least the body's
  // size, since the subtraction is unsigned.
  auto sized = [](int status, const std::string& body, std::size_t total) {
    ScriptedReply r = reply(status, body, status == 200 ? "application/json" : "text/plain");
    r.filler_bytes = total - body.size();
    return r;
  };
  struct Case {
    const char* name;
    const char* path;
    ScriptedReply scripted;
    std::string error;  // empty: the call succeeds
  };
  const std::string down = "overloaded.";
  // The filler goes in before the final ".", so the excerpt starts with the ten letters of
  // "overloaded" and is spaces from there on. The count, kLoggedReplyBytes - 11 + 1, makes the
  // whole exactly kLoggedReplyBytes long.
  const std::string error_head =
      down.substr(0, down.size() - 1) + std::string(kLoggedReplyBytes - down.size() + 1, ' ');
  const std::size_t over = kMaxReplyBytes + 4 * 1024 * 1024;
  // A successful reply is read up to and including the bound, and one byte more fails it. An error
  // reply past the bound still gives its status or prefix with an excerpt, and the number in the
  // note is the full size less the bytes shown.
  const Case cases[] = {
      {"chat at the bound", "/chat/completions", sized(200, chat_ok, kMaxReplyBytes), ""},
      {"chat one byte over", "/chat/completions", sized(200, chat_ok, kMaxReplyBytes + 1),
       kReplyTooLongText},
      {"embedding one byte over", "/embeddings", sized(200, embedding_ok, kMaxReplyBytes + 1),
       kReplyTooLongText},
      // An error reply is shown as an excerpt, its length counted to the end.
      {"chat error over the bound", "/chat/completions", sized(503, down, over),
       "OpenAI API error: status=503 Service Unavailable body=" + error_head + " [... " +
           std::to_string(over - kLoggedReplyBytes) + " more bytes left out]"},
      {"embedding error over the bound", "/embeddings", sized(503, down, over),
       "Embedding API error: " + error_head + " [... " + std::to_string(over - kLoggedReplyBytes) +
           " more bytes left out]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->script(c.path, c.scripted);
    ::testing::internal::CaptureStderr();
    // Stays empty when the call succeeds, which matches the empty error text of the row at the
    // bound.
    std::string error;
    if (std::string(c.path) == "/embeddings") {
      auto e = create_embedding(*client_, kKey, "q");
      if (!e) error = e.error().message;
    } else {
      auto r = chat("q");
      if (r) {
        EXPECT_EQ(r->content, "fits");
      } else {
        error = r.error().message;
      }
    }
    ::testing::internal::GetCapturedStderr();
    // The sizes are compared first and the texts only as a condition, so a failure prints at most
    // 200 characters instead of a body of many megabytes.
    EXPECT_EQ(error.size(), c.error.size());
    EXPECT_TRUE(error == c.error) << error.substr(0, 200);
  }
}

// The reply is streamed by the fake and never held by it; had the client kept it whole, the
// process's peak memory would have grown by its 300 MB at the least.
TEST_F(AiClientTest, AThreeHundredMegabyteReplyFailsWithMemoryBounded) {
  // ru_maxrss is the highest memory use of the process so far and never falls, so it is the growth
  // between two readings that says something about the call.
  auto peak_bytes = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
  };
  ScriptedReply huge = reply(200, FakeAiService::chat_body("huge"));
  huge.filler_bytes = 300'000'000;
  fake_->script("/chat/completions", huge);
  const long long before = peak_bytes();
  ::testing::internal::CaptureStderr();
  auto r = chat("q");
  ::testing::internal::GetCapturedStderr();
  const long long after = peak_bytes();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kReplyTooLongText);
  // 200 MB lies well above the 16 MiB a reply may fill and well below the 300 MB it would take to
  // hold this one whole.
  EXPECT_LT(after - before, 200LL * 1000 * 1000);
  // The connection it ended leaves the client as it was.
  EXPECT_TRUE(chat("q"));
}

TEST_F(AiClientTest, EmbeddingRepliesAsTheTableSays) {
  // One row of the table. On failure only the start of the message is compared, because the text
  // after "error decoding response body: " is the parser's.
  struct Case {
    const char* name;
    std::optional<ScriptedReply> scripted;
    bool ok;
    std::string error_prefix;
    std::vector<float> vector;
  };
  // In the first row five elements give three numbers: null and "x" are passed over and the others
  // keep their order. An empty object in place of the array counts as no embedding, not as an
  // empty one.
  const Case cases[] = {
      {"elements not numbers are skipped",
       reply(200, R"({"data":[{"embedding":[0.5,null,"x",-1,2]}]})"),
       true,
       "",
       {0.5f, -1.0f, 2.0f}},
      {"server error",
       reply(500, "overloaded", "text/plain"),
       false,
       "Embedding API error: overloaded",
       {}},
      {"not JSON", reply(200, "<html>"), false, "error decoding response body: ", {}},
      {"empty data", reply(200, R"({"data":[]})"), false, "No embedding in response", {}},
      {"embedding not an array",
       reply(200, R"({"data":[{"embedding":{}}]})"),
       false,
       "No embedding in response",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->script("/embeddings", *c.scripted);
    auto r = create_embedding(*client_, kKey, "text");
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.vector);
    } else {
      // A reverse search starting at position 0 can match only there, so this tests that the
      // message begins with the prefix.
      EXPECT_EQ(r.error().message.rfind(c.error_prefix, 0), 0u) << r.error().message;
    }
  }
  // With nothing scripted the fake computes the vector from the input text, so equality also shows
  // that the text arrived unchanged.
  auto fake = create_embedding(*client_, kKey, "invoice total due");
  ASSERT_OK(fake);
  EXPECT_EQ(*fake, quelvora::testing::fake_embedding("invoice total due"));
  EXPECT_EQ(fake->size(), 1536u);
}

TEST_F(AiClientTest, ConnectionFailuresGiveTheClientsOwnText) {
  ScriptedReply closed;
  // The fake drops the connection without an answer, so there is no status to report and the error
  // must name the full URL instead.
  closed.abrupt_close = true;
  fake_->script("/chat/completions", closed);
  auto r = chat("q");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind(
                "error sending request for url (" + fake_->base_url() + "/chat/completions): ", 0),
            0u)
      << r.error().message;

  // Creating a client for an address that does not answer succeeds; the failure appears with the
  // first call. The check asks only for the host, as the rest of the wording can vary.
  auto nowhere = HttpClient::create(5, "http://127.0.0.1:1/v1");
  ASSERT_TRUE(nowhere);
  auto e = create_embedding(**nowhere, kKey, "q");
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().message.find("127.0.0.1"), std::string::npos) << e.error().message;
}

TEST_F(AiClientTest, TheWholeRequestLimitEndsASlowReply) {
  // Needs a client of its own with a 300 ms limit, since the fixture's default would make each
  // case wait far longer.
  auto quick = HttpClient::create_with_timeout_ms(300, fake_->base_url());
  ASSERT_TRUE(quick);
  struct Case {
    const char* name;
    ScriptedReply scripted;
  };
  // The limit must cover the whole exchange: the first reply holds back its headers for 30
  // seconds, the second sends them and then stalls in the body.
  ScriptedReply slow_headers = reply(200, FakeAiService::chat_body("late"));
  slow_headers.delay_before_headers = std::chrono::seconds(30);
  ScriptedReply slow_body = reply(200, FakeAiService::chat_body("late"));
  slow_body.stall_body = true;
  for (const auto& c : {Case{"headers", slow_headers}, Case{"body", slow_body}}) {
    SCOPED_TRACE(c.name);
    fake_->script("/chat/completions", c.scripted);
    const auto start = Clock::now();
    auto r = chat_completion(**quick, kKey, kChatModel, {{"user", std::string("q")}}, false,
                             std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
    // Ten seconds leaves ample room for a slow machine and is still below the 30-second delay, so
    // the call cannot have ended because the reply came.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  }
}

TEST_F(AiClientTest, CancelledBeforeSendingSendsNothing) {
  // The watch is taken first and the counter raised before the call starts, so the call finds
  // itself cancelled already and must return without contacting the service.
  CancelWatch w = watch();
  cancel();
  auto r = chat("q", true, w);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kCancelledText);
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(AiClientTest, CancelEndsTheWaitForHeadersOrBodyAtOnce) {
  struct Case {
    const char* name;
    bool stall_body;
  };
  for (const Case c : {Case{"waiting for headers", false}, Case{"reading the body", true}}) {
    SCOPED_TRACE(c.name);
    // Clears what the previous round left, so that await_requests(1) waits for this round's
    // request and not for an earlier one.
    fake_->clear();
    // Neither reply ever completes: only the cancel's wake can end the call before the client's
    // 60-second limit.
    ScriptedReply never = reply(200, FakeAiService::chat_body("late"));
    if (c.stall_body) {
      never.stall_body = true;
    } else {
      never.delay_before_headers = std::chrono::hours(1);
    }
    fake_->script("/chat/completions", never);
    // The capture takes the watch on this thread, before the task starts and so before cancel().
    // The async policy forces a real thread; a deferred task would not send anything until get().
    auto call = std::async(std::launch::async, [this, w = watch()] { return chat("q", true, w); });
    await_requests(1);
    // Gives a stalled reply time to deliver its headers; either way the call is in flight.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
    // 45 seconds is less than the client's own limit, so a call that is ready by then was ended by
    // the cancel and not by a timeout.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(45)), std::future_status::ready);
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kCancelledText);
  }
}

TEST_F(AiClientTest, OneCancelEndsEveryCancellableCallButNoOther) {
  // Replies that never come: only the cancel can end these calls within the client's limit.
  for (int i = 0; i < 3; ++i) {
    // One scripted reply serves one request, so the three chat calls need three of them.
    ScriptedReply never = reply(200, FakeAiService::chat_body("late"));
    never.delay_before_headers = std::chrono::hours(1);
    fake_->script("/chat/completions", never);
  }
  ScriptedReply later = reply(200, R"({"data":[{"embedding":[1.0]}]})");
  // The delay keeps the embedding request open while the cancel happens; it is started without a
  // watch and must finish normally.
  later.delay_before_headers = std::chrono::milliseconds(400);
  fake_->script("/embeddings", later);

  std::vector<std::future<Result<ChatReply>>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(
        std::async(std::launch::async, [this, w = watch()] { return chat("q", true, w); }));
  }
  auto embedding =
      std::async(std::launch::async, [this] { return create_embedding(*client_, kKey, "q"); });
  // Three chats and one embedding. Cancelling before all four have arrived could end a chat before
  // it was sent, and would not show that one cancel reaches several waiting calls.
  await_requests(4);
  // Through the command the page calls, on a state that shares the counter and notification.
  app::AppState state;
  // Replaces the state's counter and notification with the fixture's, so the command acts on the
  // very objects that the waiting calls watch.
  state.cancel_generation = generation_;
  state.cancel_notify = notify_;
  ASSERT_TRUE(app::cmd_cancel_ai_request(state));
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_for(std::chrono::seconds(45)), std::future_status::ready);
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kCancelledText);
  }
  // The embedding's own value proves that it ran to its end through the cancel.
  auto e = embedding.get();
  ASSERT_OK(e);
  EXPECT_EQ(*e, std::vector<float>{1.0f});
}

// The watch is older than the cancel, but the call has already returned; its result stays a
// success with the fake's default text.
TEST_F(AiClientTest, ACancelAfterTheReplyChangesNothing) {
  CancelWatch w = watch();
  auto r = chat("q", false, w);
  cancel();
  ASSERT_OK(r);
  EXPECT_EQ(r->content, "This is a reply from the stand-in AI service.");
  // A call that took its snapshot after the cancel runs normally.
  auto again = chat("q", false, watch());
  EXPECT_TRUE(again);
}

}  // namespace
}  // namespace quelvora::ai
