#include "tcpip/T_HTTP.h"

#include "ip_misc/Errors.h"
#include "support/FakeServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string Ok5 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\n";

struct Traced {
  std::vector<std::string> Commands;
  void Attach(T_HTTP &http) {
    http.OnTrace = [this](const std::string &text, TTraceLevel level) {
      if (level == tlCommand)
        Commands.push_back(text);
    };
  }
};

// HEAD, then GET, each on a connection of its own, with the Host header.
TEST(T_HTTP, GetSendsHeadThenGetWithHostHeader) {
  FakeServer server;
  server.ReadLinesUntil("").Send(Ok5).Close();
  server.Accept().ReadLinesUntil("").Send(Ok5 + "hello").Close();
  server.Start();

  T_HTTP http;
  http.NoCache = true;
  http.URL = "http://127.0.0.1:" + std::to_string(server.Port()) + "/a/b.txt?q=1";
  http.Action();
  ASSERT_TRUE(server.Join());
  EXPECT_EQ(http.Stream.Bytes(), "hello");
  EXPECT_EQ(http.Stream.Position(), 0);
  EXPECT_EQ(http.StatusCode, 200);
  EXPECT_EQ(http.StatusText, "OK");
  EXPECT_EQ(http.ContentLength, 5);
  EXPECT_EQ(http.ContentType, "text/plain");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port());
  const std::vector<std::string> expected = {
      "HEAD /a/b.txt?q=1 HTTP/1.0", host, "Pragma: no-cache", "",
      "GET /a/b.txt?q=1 HTTP/1.0",  host, "Pragma: no-cache", ""};
  EXPECT_EQ(server.Lines(), expected);
  EXPECT_FALSE(http.Connected);
}

TEST(T_HTTP, ProxyGetsTheWholeUrlTheOriginsHostAndMaskedCredentials) {
  FakeServer proxy;
  proxy.ReadLinesUntil("").Send(Ok5).Close();
  proxy.Accept().ReadLinesUntil("").Send(Ok5 + "proxy").Close();
  proxy.Start();

  T_HTTP http;
  Traced trace;
  trace.Attach(http);
  http.Proxy = "127.0.0.1:" + std::to_string(proxy.Port());
  http.URL = "example.org/index.html";
  // Longer than one line of the encoder: must not be cut.
  const std::string user(40, 'u'), password(30, 'p');
  http.SetAuthorization(user, password);
  http.Action();
  ASSERT_TRUE(proxy.Join());
  EXPECT_EQ(http.Stream.Bytes(), "proxy");
  const std::vector<std::string> lines = proxy.Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "HEAD http://example.org/index.html HTTP/1.0");
  EXPECT_EQ(lines[1], "Host: example.org");
  EXPECT_EQ(lines[2], "Authorization: Basic dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1"
                      "dTpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHA=");
  for (const std::string &c : trace.Commands)
    EXPECT_EQ(c.find("Basic"), std::string::npos) << c;
  EXPECT_EQ(trace.Commands[2], "Authorization: *****");
}

// The header is read to its end whatever the status, and a relative
// location is resolved against the current URL.
TEST(T_HTTP, RelativeRedirectAndErrorDocument) {
  FakeServer server;
  server.ReadLinesUntil("")
      .Send("HTTP/1.0 302 Found\r\nLocation: other.txt\r\n\r\n")
      .Close();
  server.Accept()
      .ReadLinesUntil("")
      .Send("HTTP/1.1 404 Not Found\r\nServer: fake\r\nContent-Type:text/html\r\n\r\n<h1>gone</h1>")
      .Close();
  server.Start();

  T_HTTP http;
  http.URL = "127.0.0.1:" + std::to_string(server.Port()) + "/dir/page.txt";
  http.Action();
  ASSERT_TRUE(server.Join());
  EXPECT_EQ(server.Lines()[3], "GET /dir/other.txt HTTP/1.0");
  EXPECT_EQ(http.StatusCode, 404);
  EXPECT_EQ(http.StatusText, "Not Found");
  // No blank after the colon loses nothing.
  EXPECT_EQ(http.ContentType, "text/html");
  EXPECT_EQ(http.Stream.Bytes(), "<h1>gone</h1>");
}

TEST(T_HTTP, ResponseTrickledOneByteAtATime) {
  FakeServer server;
  server.ReadLinesUntil("").Trickle(Ok5).Close();
  server.Accept().ReadLinesUntil("").Trickle(Ok5 + "slow!").Close();
  server.Start();
  T_HTTP http;
  http.URL = "127.0.0.1:" + std::to_string(server.Port());
  http.Action();
  ASSERT_TRUE(server.Join());
  EXPECT_EQ(server.Lines()[0], "HEAD / HTTP/1.0");
  EXPECT_EQ(http.Stream.Bytes(), "slow!");
}

// Responses that end too early, or never end a line, are failures; none of
// them hangs the client.
TEST(T_HTTP, BrokenResponsesFail) {
  {
    FakeServer server; // closes in the middle of the header
    server.ReadLinesUntil("").Send("HTTP/1.1 200 OK\r\nContent-Le").Close();
    server.Start();
    T_HTTP http;
    http.URL = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_THROW(http.Action(), EProtocolError);
    EXPECT_FALSE(http.Connected);
    server.Join();
  }
  {
    FakeServer server; // the body is shorter than announced
    server.ReadLinesUntil("").Send(Ok5).Close();
    server.Accept().ReadLinesUntil("").Send(Ok5 + "hel").Close();
    server.Start();
    T_HTTP http;
    http.URL = "127.0.0.1:" + std::to_string(server.Port());
    try {
      http.Action();
      FAIL() << "a cut body was taken as complete";
    } catch (const ETcpIpError &e) {
      EXPECT_STREQ(e.what(), "Connection closed by server after 3 of 5 bytes");
    }
    server.Join();
  }
  {
    FakeServer server; // a header line that never ends
    server.ReadLinesUntil("").Send("HTTP/1.1 200 OK\r\nX-Long: ").SendEndless(MaxLineLength + 10);
    server.Start();
    T_HTTP http;
    http.URL = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_THROW(http.Action(), ETcpIpError);
    server.Join();
  }
  {
    FakeServer server; // reset instead of an answer
    server.ReadLinesUntil("").Reset();
    server.Start();
    T_HTTP http;
    http.URL = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_THROW(http.Action(), ETcpIpError);
    server.Join();
  }
  {
    FakeServer server; // a status that is no number
    server.ReadLinesUntil("").Send("HTTP/1.0 abc Broken\r\n\r\n").Close();
    server.Start();
    T_HTTP http;
    http.URL = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_THROW(http.Action(), EConvertError);
    server.Join();
  }
  T_HTTP http;
  http.URL = "127.0.0.1:99999/";
  EXPECT_THROW(http.Action(), EConvertError);
}

TEST(T_HTTP, PostSendsTheStreamWithItsLength) {
  FakeServer server;
  server.ReadLinesUntil("").ReadBytes(6).Send("HTTP/1.0 201 Created\r\n\r\nthanks").Close();
  server.Start();
  T_HTTP http;
  http.URL = "http://127.0.0.1:" + std::to_string(server.Port()) + "/form";
  http.Stream.WriteString("a=1\r\nb");
  http.Post();
  ASSERT_TRUE(server.Join());
  const std::vector<std::string> lines = server.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "POST /form HTTP/1.0");
  EXPECT_EQ(lines[2], "Content-Length: 6");
  EXPECT_EQ(lines[3], "Content-Type: application/x-www-form-urlencoded");
  EXPECT_NE(server.Bytes().find("a=1\r\nb"), std::string::npos);
  EXPECT_EQ(http.StatusCode, 201);
  EXPECT_EQ(http.Stream.Bytes(), "thanks");
}

} // namespace
