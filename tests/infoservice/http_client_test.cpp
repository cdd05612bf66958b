#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "infoservice/http_client.h"
#include "json-server/jsonserver/src/gzip_string.h"
#include "tests/infoservice/client_support.h"
#include "tests/infoservice/local_servers.h"

namespace {

using namespace info_test;

TEST(HttpUrl, PartsOfAcceptedAndRefusedUrls) {
  struct Case {
    const char* url;
    bool accepted;
    const char* host;
    int port;
    const char* path;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"http://example.com", true, "example.com", 80, "/", "", ""},
      {"http://example.com:81/a/b?x=1&y=2", true, "example.com", 81, "/a/b?x=1&y=2", "", ""},
      {"http://example.com:80abc/x", true, "example.com", 80, "/x", "", ""},
      {"http://example.com:4294967377/x", true, "example.com", 81, "/x", "", ""},  // the same past 32 bits everywhere
      {"http://example.com:/x", false, "", 0, "", "", ""},
      {"http://example.com:abc/x", false, "", 0, "", "", ""},
      {"http://user:secret@example.com/x", true, "example.com", 80, "/x", "user", "secret"},
      {"http://:secret@example.com/", true, "example.com", 80, "/", "", "secret"},
      {"http://user@example.com/", false, "", 0, "", "", ""},
      {"http://example.com/mail@box", false, "", 0, "", "", ""},  // an "@" anywhere needs a ":" before it
      {"http://", true, "", 80, "/", "", ""},
      {"https://example.com/", false, "", 0, "", "", ""},
      {"http:/", false, "", 0, "", "", ""},
      {"HTTP://example.com/", false, "", 0, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpUrl parts;
    ASSERT_EQ(parseHttpUrl(c.url, parts), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.user, c.user);
    EXPECT_EQ(parts.password, c.password);
  }
}

TEST(HttpUrl, Base64OfEveryPaddingLength) {
  EXPECT_EQ(base64Encode(""), "");
  EXPECT_EQ(base64Encode("a"), "YQ==");
  EXPECT_EQ(base64Encode("ab"), "YWI=");
  EXPECT_EQ(base64Encode("abc"), "YWJj");
  EXPECT_EQ(base64Encode("user:pass\xff"), "dXNlcjpwYXNz/w==");
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    settings.maxBodyBytes = 1000;
    settings.requestTimeout = std::chrono::milliseconds(400);
  }

  // Starts a GET of `path` on the local server (through the real resolver); waits for `calls` reports.
  Outcome fetch(const std::string& path, int calls = 1) {
    auto client = std::make_shared<HttpClient>(io.io, settings);
    client->handler = handler;
    client->get("http://127.0.0.1:" + std::to_string(server.port()) + path);
    return handler->wait(calls);
  }

  // What the server answers next; set from the test's thread, read on the server's.
  void answerWith(const Canned& canned) {
    std::lock_guard<std::mutex> lock(mutex);
    next = canned;
  }
  Canned silence() {
    Canned canned;
    canned.silent = true;
    return canned;
  }

  IoThread io;
  std::mutex mutex;
  Canned next;
  LocalServer server{[this](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    return next;
  }};
  HttpClientSettings settings;
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
};

TEST_F(HttpClientTest, SendsTheGetTextWithTheAuthorizationLineBeforeConnectionClose) {
  answerWith(ok("fine"));
  auto client = std::make_shared<HttpClient>(io.io, settings);
  client->handler = handler;
  client->requestHeaders->headers["X-Extra"] = "1";
  client->get("http://pilot:wings@127.0.0.1:" + std::to_string(server.port()) + "/data?ids=EGLL&x=1");
  const Outcome outcome = handler->wait();
  ASSERT_TRUE(outcome.ok) << outcome.error();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "GET /data?ids=EGLL&x=1 HTTP/1.0\r\n"
            "Host: 127.0.0.1\r\n"
            "Accept: */*\r\n"
            "Accept-Encoding: gzip;q=0,deflate;q=0\r\n"
            "Authorization: Basic cGlsb3Q6d2luZ3M=\r\n"
            "X-Extra: 1\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_NE(outcome.thread, std::this_thread::get_id());
}

TEST_F(HttpClientTest, RepliesGiveTheBodyOrTheFailureText) {
  struct Case {
    const char* name;
    Canned canned;
    bool ok;
    std::string expected;  // the body, or the failure text
  };
  const std::string bomb = gzipString(std::string(100000, 'a'));
  const std::string packed = gzipString("decoded text");
  Canned split = ok("first half, ");
  split.rest = "second half";
  Canned bareSplit;
  bareSplit.bytes = "HTTP/1.0 200 OK\r\n";
  bareSplit.rest = "\r\nlate";
  const std::vector<Case> cases = {
      {"header and body in one read", ok("hello world\r\n"), true, "hello world\r\n"},
      {"body in two reads", split, true, "first half, second half"},
      {"no header lines", raw("HTTP/1.0 200 OK\r\n\r\nbare"), true, "bare"},
      {"no header lines, empty line late", bareSplit, true, "late"},
      {"gzip", ok(packed, "Content-Encoding: gzip\r\n"), true, "decoded text"},
      {"x-gzip contains gzip", ok(packed, "Content-Encoding:  x-gzip \r\n"), true, "decoded text"},
      {"lower-case name is not seen", ok(packed, "content-encoding: gzip\r\n"), true, packed},
      {"body at the bound", ok(std::string(1000, 'x')), true, std::string(1000, 'x')},
      {"redirect", reply("HTTP/1.1 301 Moved Permanently", "Location: http://elsewhere/\r\n", ""), false,
       "HTTP response code: 301"},
      {"server error", reply("HTTP/1.0 500 Oops", "", "<html>oops</html>"), false, "HTTP response code: 500"},
      {"not HTTP", raw("ICY 200 OK\r\n\r\n"), false, "Invalid HTTP response ICY"},
      {"no status code", raw("HTTP/1.0 fine\r\n\r\n"), false, "Invalid HTTP response HTTP/1.0"},
      {"closed before the status line", raw(""), false, "Read error End of file"},
      {"not gzip at all", ok("plain", "Content-Encoding: gzip\r\n"), false, "Error gzip decode"},
      {"gzip decoding past the bound", ok(bomb, "Content-Encoding: gzip\r\n"), false, "Error gzip decode"},
      {"body past the bound", ok(std::string(1001, 'x')), false, "Read error body over 1000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerWith(c.canned);
    handler = std::make_shared<RecordingHandler>();
    const Outcome outcome = fetch("/doc");
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(c.ok ? outcome.body : outcome.error(), c.expected);
  }
}

TEST_F(HttpClientTest, ServerThatAcceptsAndSaysNothingFailsAfterTheRequestTime) {
  answerWith(silence());
  const auto begin = std::chrono::steady_clock::now();
  const Outcome outcome = fetch("/quiet");
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error(), "Read error Connection timed out");
  EXPECT_GE(waited, std::chrono::milliseconds(350));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
}

TEST_F(HttpClientTest, RefusedConnectionNamesHostAndPort) {
  uint16_t closedPort;
  {
    boost::asio::io_context scratch;
    tcp::acceptor probe(scratch, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    closedPort = probe.local_endpoint().port();
  }
  auto client = std::make_shared<HttpClient>(io.io, settings);
  client->handler = handler;
  client->get("http://127.0.0.1:" + std::to_string(closedPort) + "/");
  EXPECT_EQ(handler->wait().error(), "Connect host 127.0.0.1:" + std::to_string(closedPort) + " error Connection refused");
}

TEST_F(HttpClientTest, SecondStartIsReportedAndLeavesTheRunningRequestAlone) {
  answerWith(ok("first"));
  auto client = std::make_shared<HttpClient>(io.io, settings);
  client->handler = handler;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  client->get(url);
  client->get(url);
  const Outcome outcome = handler->wait(2);
  EXPECT_EQ(outcome.calls, 2);
  EXPECT_EQ(outcome.errors, std::vector<std::string>{"Already started"});
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.body, "first");
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(HttpClientTest, UrlOutsideTheSchemeIsRefusedBeforeAnyConnection) {
  auto client = std::make_shared<HttpClient>(io.io, settings);
  client->handler = handler;
  client->get("https://127.0.0.1:" + std::to_string(server.port()) + "/");
  const Outcome outcome = handler->wait();
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error(), "Unable parse url");
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpClientTest, CancelEndsTheRequestSilentlyAndReleasesTheClient) {
  answerWith(silence());
  settings.requestTimeout = std::chrono::seconds(20);
  auto client = std::make_shared<HttpClient>(io.io, settings);
  client->handler = handler;
  client->get("http://127.0.0.1:" + std::to_string(server.port()) + "/");
  ASSERT_TRUE(server.waitForRequests(1));
  std::weak_ptr<HttpClient> watch = client;
  client->cancel();
  client.reset();
  for (int i = 0; i < 200 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(handler->wait(1, std::chrono::milliseconds(100)).calls, 0);
}

TEST_F(HttpClientTest, NameThatTheSeamFixesConnectsToItsEndpoint) {
  answerWith(ok("seam"));
  settings.fixedHosts["photos.example"] = server.endpoint();
  auto client = std::make_shared<HttpClient>(io.io, settings);
  client->handler = handler;
  client->get("http://photos.example/api/x.json");
  const Outcome outcome = handler->wait();
  EXPECT_EQ(outcome.body, "seam");
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].substr(0, 51), "GET /api/x.json HTTP/1.0\r\nHost: photos.example\r\nAcc");
}

}  // namespace
