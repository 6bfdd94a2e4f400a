#include "tcpip/T_HTTP.h"

#include "ip_misc/Errors.h"
#include "support/FakeServer.h"
#include "support/TempFolder.h"
#include "support/Transcript.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <unistd.h>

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

// An IPv6 server in brackets, directly and as a proxy: the Host header
// keeps the brackets, the proxy is reached at its address.
TEST(T_HTTP, BracketedIPv6Servers) {
  FakeServer server(platform::SocketAddress::V6);
  server.ReadLinesUntil("").Send(Ok5).Close();
  server.Accept().ReadLinesUntil("").Send(Ok5 + "six!!").Close();
  server.Accept().ReadLinesUntil("").Send(Ok5).Close();
  server.Accept().ReadLinesUntil("").Send(Ok5 + "proxy").Close();
  server.Start();
  T_HTTP http;
  http.URL = "http://" + server.Address() + "/x";
  http.Action();
  EXPECT_EQ(http.Stream.Bytes(), "six!!");
  http.Proxy = server.Address();
  http.URL = "http://[2001:db8::7]/y";
  http.Action();
  EXPECT_EQ(http.Stream.Bytes(), "proxy");
  ASSERT_TRUE(server.Join());
  const auto requests = transcript::Requests(server.Lines());
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(transcript::Line(requests[0], "Host:"), "Host: " + server.Address());
  EXPECT_EQ(requests[2][0], "HEAD http://[2001:db8::7]/y HTTP/1.0");
  EXPECT_EQ(transcript::Line(requests[2], "Host:"), "Host: [2001:db8::7]");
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
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "HEAD http://example.org/index.html HTTP/1.0");
  EXPECT_EQ(transcript::Line(lines, "Host:"), "Host: example.org");
  EXPECT_EQ(transcript::Line(lines, "Authorization:"),
            "Authorization: Basic dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1"
            "dTpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHA=");
  for (const std::string &c : trace.Commands)
    EXPECT_EQ(c.find("Basic"), std::string::npos) << c;
  EXPECT_EQ(transcript::Line(trace.Commands, "Authorization:"), "Authorization: *****");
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
  EXPECT_EQ(transcript::Requests(server.Lines()).at(1)[0], "GET /dir/other.txt HTTP/1.0");
  EXPECT_EQ(http.StatusCode, 404);
  EXPECT_EQ(http.StatusText, "Not Found");
  // No blank after the colon loses nothing.
  EXPECT_EQ(http.ContentType, "text/html");
  EXPECT_EQ(http.Stream.Bytes(), "<h1>gone</h1>");
}

// Credentials go to the server the URL names; a redirection to another port
// (or host) goes there without them, and a Location without a port means
// the scheme's. Through a proxy, every request goes to the proxy with them.
TEST(T_HTTP, CredentialsStayWithTheirServer) {
  FakeServer other;
  other.ReadLinesUntil("").Send(Ok5 + "other").Close().Start();
  FakeServer server;
  server.ReadLinesUntil("")
      .Send("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(other.Port()) +
            "/there\r\n\r\n")
      .Close();
  server.Accept().ReadLinesUntil("").Send("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1/x\r\n\r\n");
  server.Close().Start();
  T_HTTP http;
  http.SetAuthorization("user", "secret");
  http.URL = "127.0.0.1:" + std::to_string(server.Port()) + "/here";
  http.Action();
  ASSERT_TRUE(other.Join());
  EXPECT_EQ(http.Stream.Bytes(), "other");
  EXPECT_EQ(transcript::Line(server.Lines(), "Authorization:"),
            "Authorization: Basic dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(other.Lines().at(0), "GET /there HTTP/1.0");
  for (const std::string &line : other.Lines())
    EXPECT_EQ(line.find("Authorization"), std::string::npos) << line;
  // A HEAD alone, to the first server again: nothing listens on port 80.
  http.RemotePort = server.Port();
  http.Head();
  ASSERT_TRUE(server.Join());
  EXPECT_EQ(http.RemotePort, 80);
  EXPECT_EQ(http.RequestURI, "/x");

  FakeServer proxy;
  proxy.ReadLinesUntil("").Send("HTTP/1.0 302 Found\r\nLocation: http://elsewhere.test/\r\n\r\n");
  proxy.Close().Accept().ReadLinesUntil("").Send(Ok5 + "proxy").Close().Start();
  http.Proxy = "127.0.0.1:" + std::to_string(proxy.Port());
  http.Action();
  ASSERT_TRUE(proxy.Join());
  const auto requests = transcript::Requests(proxy.Lines());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1][0], "GET http://elsewhere.test/ HTTP/1.0");
  EXPECT_EQ(transcript::Line(requests[1], "Authorization:"),
            "Authorization: Basic dXNlcjpzZWNyZXQ=");
}

// The authority ends at the first "/", "?" or "#": what follows belongs to
// the path, and the fragment is never sent. A "://" inside a query is no
// scheme, in a URL or a relative redirect.
TEST(T_HTTP, AuthorityEndsAtPathQueryOrFragment) {
  FakeServer server;
  for (int i = 0; i < 2; ++i) {
    server.ReadLinesUntil("").Send(Ok5).Close().Accept();
    server.ReadLinesUntil("").Send(Ok5 + "hello").Close().Accept();
  }
  server.ReadLinesUntil("")
      .Send("HTTP/1.0 302 Found\r\nLocation: /r?to=http://127.0.0.2:1/\r\n\r\n")
      .Close();
  server.Accept().ReadLinesUntil("").Send(Ok5 + "local").Close().Start();
  const std::string at = "127.0.0.1:" + std::to_string(server.Port());
  T_HTTP http;
  for (const std::string &url : {"http://" + at + "?@127.0.0.2:1/", "http://" + at + "#@127.0.0.2:1/",
                                 at + "/p?u=http://127.0.0.2:1/"})
  {
    http.URL = url;
    http.Action();
  }
  ASSERT_TRUE(server.Join());
  const std::vector<std::string> lines = server.Lines();
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0], "HEAD /?@127.0.0.2:1/ HTTP/1.0");
  EXPECT_EQ(lines[1], "Host: " + at);
  EXPECT_EQ(lines[6], "HEAD / HTTP/1.0");
  EXPECT_EQ(lines[9], "GET / HTTP/1.0");
  EXPECT_EQ(lines[12], "HEAD /p?u=http://127.0.0.2:1/ HTTP/1.0");
  EXPECT_EQ(lines[15], "GET /r?to=http://127.0.0.2:1/ HTTP/1.0");
  EXPECT_EQ(http.Stream.Bytes(), "local");
}

// A redirect is followed only to an http or https URL whose host holds no
// control character, and a port is decimal digits, in a URL and a
// redirect alike; nothing is sent to a refused target.
TEST(T_HTTP, RedirectsAndPortsOutsideTheRulesAreRefused) {
  const auto refused = [](const std::string &location) {
    FakeServer server;
    server.ReadLinesUntil("").Send("HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n\r\n");
    server.Close().Start();
    T_HTTP http;
    http.URL = "127.0.0.1:" + std::to_string(server.Port()) + "/";
    std::string message;
    try {
      http.Action();
    } catch (const std::exception &e) {
      message = e.what();
    }
    EXPECT_TRUE(server.Join());
    EXPECT_EQ(server.Lines().size(), 3u) << location;
    return message;
  };
  const std::string nul = std::string("http://127.0.0.1") + '\0' + ".allowed.example:1/x";
  EXPECT_EQ(refused(nul), "Malformed host in the URL http://127.0.0.1?.allowed.example:1/x");
  EXPECT_EQ(refused("http://127.0.0.1\t:1/"), "Malformed host in the URL http://127.0.0.1?:1/");
  EXPECT_EQ(refused("ftp://u:pw@127.0.0.1:1/f"),
            "Redirect to ftp://u:*****@127.0.0.1:1/f refused: only http and https are followed");
  EXPECT_EQ(refused("FILE:///etc/passwd"), "Redirect to FILE:///etc/passwd refused: only http and https are followed");
  for (const char *port : {"+80", "0x50", "$50", " 80", "80 "})
    EXPECT_EQ(refused(std::string("http://127.0.0.1:") + port + "/"),
              std::string("'") + port + "' is not a valid port number");
  T_HTTP http;
  for (const char *url : {"127.0.0.1:+1/", "http://127.0.0.1:0x1/", "127.0.0.1:$1"}) {
    http.URL = url;
    EXPECT_THROW(http.Action(), EConvertError) << url;
  }
  http.URL = "ftp://127.0.0.1:1/";
  EXPECT_THROW(http.Action(), ETcpIpError);
}

// The request line through a proxy carries the URL, and the trace prints it
// from the same parts with the password replaced.
TEST(T_HTTP, TracedRequestLineHidesTheUrlsPassword) {
  FakeServer proxy;
  proxy.ReadLinesUntil("").Send(Ok5).Close();
  proxy.Accept().ReadLinesUntil("").Send(Ok5 + "proxy").Close().Start();
  T_HTTP http;
  Traced trace;
  trace.Attach(http);
  http.Proxy = proxy.Address();
  http.URL = "http://alice:p@ss;:w@example.org/a?q=b:c@d#f";
  http.Action();
  ASSERT_TRUE(proxy.Join());
  EXPECT_EQ(proxy.Lines()[0], "HEAD http://alice:p@ss;:w@example.org/a?q=b:c@d HTTP/1.0");
  ASSERT_GE(trace.Commands.size(), 3u);
  EXPECT_EQ(trace.Commands[0], "HEAD http://alice:*****@example.org/a?q=b:c@d HTTP/1.0");
  for (const std::string &c : trace.Commands)
    EXPECT_EQ(c.find("ss;"), std::string::npos) << c;
}

// Nothing a script passes can add lines of its own to the request.
TEST(T_HTTP, LineBreaksCannotSmuggleHeaders) {
  FakeServer server;
  server.ReadLinesUntil("").Send(Ok5).Close();
  server.Accept().ReadLinesUntil("").Send(Ok5 + "hello").Close();
  server.Start();
  T_HTTP http;
  http.URL = "127.0.0.1:" + std::to_string(server.Port()) + "/a b\r\nX-Evil: 1";
  http.Action();
  ASSERT_TRUE(server.Join());
  EXPECT_EQ(server.Lines()[0], "HEAD /a%20b%0D%0AX-Evil:%201 HTTP/1.0");
  EXPECT_EQ(server.Lines().size(), 6u);

  http.Agent = "agent\r\nX-Evil: 1";
  EXPECT_THROW(http.Action(), ETcpIpError);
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
    FakeServer server; // a header line that never ends, on a connection kept open
    server.ReadLinesUntil("").Send("HTTP/1.1 200 OK\r\nX-Long: ").SendEndless(MaxLineLength + 10);
    server.Start();
    T_HTTP http;
    http.URL = "127.0.0.1:" + std::to_string(server.Port());
    // Short, so that a client without the cap fails by the time-out instead.
    http.TimeoutMs = 3000;
    try {
      http.Action();
      FAIL() << "an endless header line was taken";
    } catch (const ETcpIpError &e) {
      EXPECT_NE(std::string(e.what()).find("Line longer than"), std::string::npos) << e.what();
    }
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
  EXPECT_EQ(transcript::Line(lines, "Content-Length:"), "Content-Length: 6");
  EXPECT_EQ(transcript::Line(lines, "Content-Type:"),
            "Content-Type: application/x-www-form-urlencoded");
  EXPECT_NE(server.Bytes().find("a=1\r\nb"), std::string::npos);
  EXPECT_EQ(http.StatusCode, 201);
  EXPECT_EQ(http.Stream.Bytes(), "thanks");

  // An answer in chunks is decoded.
  FakeServer chunked;
  chunked.ReadLinesUntil("").ReadBytes(6).Send(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nthe\r\n4\r\n end\r\n0\r\n\r\n");
  chunked.Close().Start();
  http.URL = "http://" + chunked.Address() + "/form";
  http.Stream.Assign("a=1\r\nb");
  http.Post();
  ASSERT_TRUE(chunked.Join());
  EXPECT_TRUE(http.Chunked);
  EXPECT_EQ(http.Stream.Bytes(), "the end");
}

} // namespace

namespace {

std::string ReadFile(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f)
    return "<missing>";
  std::string s;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    s.append(buf, n);
  std::fclose(f);
  return s;
}

// A file appears only with the whole body; a failed download leaves the
// older file as it was and no temporary file beside it.
TEST(T_HTTP, DownloadToFileIsAllOrNothing) {
  const testsupport::TempFolder folder;
  const std::string dir = folder.Path();
  const std::string target = folder / "page.txt";
  {
    FakeServer server;
    server.ReadLinesUntil("").Send(Ok5).Close();
    server.Accept().ReadLinesUntil("").Send(Ok5 + "hello").Close();
    server.Start();
    T_HTTP http;
    http.URL = "127.0.0.1:" + std::to_string(server.Port());
    http.DownloadToFile(target);
    EXPECT_EQ(ReadFile(target), "hello");
    EXPECT_EQ(http.Stream.Size(), 0);
    server.Join();
  }
  {
    FakeServer server;
    server.ReadLinesUntil("").Send(Ok5).Close();
    server.Accept().ReadLinesUntil("").Send(Ok5 + "he").Close();
    server.Start();
    T_HTTP http;
    http.URL = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_THROW(http.DownloadToFile(target), ETcpIpError);
    server.Join();
  }
  EXPECT_EQ(ReadFile(target), "hello");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  T_HTTP http;
  http.URL = "127.0.0.1:1";
  // A missing folder fails before anything is requested.
  EXPECT_THROW(http.DownloadToFile(dir + "/no/such/folder/x"), EFileError);
}

} // namespace

namespace {

std::string Url(const FakeServer &server, const std::string &path) {
  return "http://" + server.Address() + path;
}

// HTTP/1.1 with the caller's headers, which replace the client's own of the
// same name; Authorization is masked in the trace; the answer's headers can
// be read by name; the connection serves the next request, and an answer
// framed by its length ends there although the server keeps it open.
TEST(T_HTTP, RequestSendsCallersHeadersAndKeepsItsConnection) {
  FakeServer server;
  server.ReadLinesUntil("").ReadBytes(7)
      .Send("HTTP/1.1 201 Created\r\nX-A: 1\r\nSet-Cookie: a=1, b\r\nx-a:  2 \r\n"
            "Set-Cookie: c=3\r\nContent-Length: 4\r\n\r\n{ok}")
      .ReadLinesUntil("")
      .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n")
      .ReadLinesUntil("").Send("HTTP/1.1 204 No Content\r\n\r\n").Close();
  server.Start();
  T_HTTP http;
  http.TimeoutMs = 5000;
  Traced trace;
  trace.Attach(http);
  http.AddRequestHeader("authorization: Bearer t0ken");
  http.AddRequestHeader("User-Agent:  mine ");
  http.AddRequestHeader("X-Empty:");
  http.AddRequestHeader("Content-Type: application/json");
  http.AddRequestHeader("Content-Type: text/json");
  for (const char *bad : {"No colon", "Bad Name: x", ": x", "Content-Length: 3", "X: a\rb"})
    EXPECT_THROW(http.AddRequestHeader(bad), EConvertError) << bad;
  EXPECT_EQ(http.RequestHeaders.size(), 4u);
  http.Body.SetText("{\"a\":1}");
  http.Request("patch", Url(server, "/api?x=1"));
  EXPECT_EQ(http.StatusCode, 201);
  EXPECT_EQ(http.StatusText, "Created");
  EXPECT_EQ(http.Stream.Bytes(), "{ok}");
  EXPECT_EQ(http.ResponseHeader("X-a"), "1, 2");
  EXPECT_EQ(http.ResponseHeader("set-cookie"), "a=1, b");
  EXPECT_EQ(http.ResponseHeader("nosuch"), "");
  EXPECT_EQ(http.ResponseHeaders.size(), 5u);
  EXPECT_EQ(http.KeptConnections(), 1u);
  EXPECT_FALSE(http.Body.IsSet());
  http.Request("GET", Url(server, "/two"));
  EXPECT_EQ(http.Stream.Bytes(), "hi");
  http.Request("DELETE", Url(server, "/three"), "");
  EXPECT_EQ(http.StatusCode, 204);
  ASSERT_TRUE(server.Join());
  const std::vector<std::string> expected = {
      "PATCH /api?x=1 HTTP/1.1", "Host: " + server.Address(), "Accept: */*",
      "Accept-Encoding: gzip, deflate", "authorization: Bearer t0ken", "User-Agent: mine",
      "X-Empty:", "Content-Type: text/json", "Content-Length: 7", ""};
  const std::vector<std::string> lines = server.Lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 10), expected);
  EXPECT_EQ(lines[10], "GET /two HTTP/1.1");
  EXPECT_EQ(server.Bytes().find("Content-Length", server.Bytes().find("GET /two")), std::string::npos);
  EXPECT_EQ(trace.Commands[4], "authorization: *****");
  EXPECT_THROW(http.Request("GE T", Url(server, "/")), EConvertError);
  http.Body.SetText("x");
  http.Form.AddField("f", "v");
  EXPECT_THROW(http.Request("POST", Url(server, "/")), EConvertError);
  EXPECT_FALSE(http.Body.IsSet() || http.Form.IsSet());
}

// A kept connection the server closed meanwhile is opened anew for any
// method; one that dies under a request that was sent is tried again only
// for a method that may be repeated.
TEST(T_HTTP, KeptConnectionsClosedByTheServer) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  std::promise<void> closed;
  FakeServer server;
  server.ReadLinesUntil("").Send(ok).Close().Do([&closed](platform::socket_t) { closed.set_value(); });
  server.Accept().ReadLinesUntil("").ReadBytes(1).Send(ok);
  server.ReadLinesUntil("").Close().Accept().ReadLinesUntil("").Send(ok);
  server.ReadLinesUntil("").ReadBytes(1).Close();
  server.Start();
  T_HTTP http;
  http.Request("GET", Url(server, "/1"));
  closed.get_future().wait();
  http.Body.SetText("b");
  http.Request("POST", Url(server, "/2"));
  http.Request("GET", Url(server, "/3"));
  EXPECT_EQ(http.Stream.Bytes(), "ok");
  http.Body.SetText("b");
  EXPECT_THROW(http.Request("POST", Url(server, "/4")), EProtocolError);
  ASSERT_TRUE(server.Join());
  std::vector<std::string> requests;
  for (const std::string &line : server.Lines())
    if (line.find(" HTTP/1.1") != std::string::npos)
      requests.push_back(line);
  EXPECT_EQ(requests, (std::vector<std::string>{"GET /1 HTTP/1.1", "POST /2 HTTP/1.1",
                                                "GET /3 HTTP/1.1", "GET /3 HTTP/1.1",
                                                "POST /4 HTTP/1.1"}));
  EXPECT_EQ(http.KeptConnections(), 0u);
}

// Redirections: 303 makes a GET without body, 307 repeats method and body;
// the caller's credentials stay with their server while its other headers
// follow; an answer to a file appears only when whole.
TEST(T_HTTP, RequestRedirectsAndBrokenBodies) {
  FakeServer other;
  other.ReadLinesUntil("").ReadBytes(4).Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthere").Close();
  other.Start();
  FakeServer server;
  server.ReadLinesUntil("").ReadBytes(4)
      .Send("HTTP/1.1 303 See Other\r\nLocation: /got\r\nContent-Length: 3\r\n\r\nxyz")
      .ReadLinesUntil("").Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ngot")
      .ReadLinesUntil("").ReadBytes(4)
      .Send("HTTP/1.1 307 Temporary\r\nLocation: " + Url(other, "/moved") + "\r\nContent-Length: 0\r\n\r\n")
      .ReadLinesUntil("").Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345").Close();
  server.Start();
  T_HTTP http;
  http.TimeoutMs = 5000;
  http.AddRequestHeader("Authorization: Bearer secret");
  http.AddRequestHeader("X-Trace: 7");
  http.AddRequestHeader("Host: api.example");
  http.Body.SetText("data");
  http.Request("POST", Url(server, "/a"));
  EXPECT_EQ(http.Stream.Bytes(), "got");
  http.Body.SetText("data");
  http.Request("PUT", Url(server, "/b"));
  EXPECT_EQ(http.Stream.Bytes(), "there");
  const testsupport::TempFolder folder;
  const std::string file = folder / "request";
  EXPECT_THROW(http.Request("GET", Url(server, "/c"), file), ETcpIpError);
  EXPECT_EQ(ReadFile(file), "<missing>");
  ASSERT_TRUE(server.Join());
  ASSERT_TRUE(other.Join());
  const std::string sent = server.Bytes();
  const std::string got = sent.substr(sent.find("GET /got"), sent.find("PUT /b") - sent.find("GET /got"));
  EXPECT_EQ(got.find("Content-"), std::string::npos) << got;
  EXPECT_NE(got.find("Authorization: Bearer secret"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\nHost: api.example\r\n"), std::string::npos) << got;
  const std::vector<std::string> moved = other.Lines();
  EXPECT_EQ(moved[0], "PUT /moved HTTP/1.1");
  EXPECT_EQ(std::count(moved.begin(), moved.end(), "X-Trace: 7"), 1);
  EXPECT_EQ(std::count_if(moved.begin(), moved.end(),
                          [](const std::string &line) { return line.rfind("Host:", 0) == 0; }),
            1);
  EXPECT_NE(std::find(moved.begin(), moved.end(), "Host: " + other.Address()), moved.end());
  for (const std::string &line : moved)
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  EXPECT_EQ(other.Bytes().substr(other.Bytes().size() - 4), "data");
}

// A resumed download continues a broken one where it stopped, from the
// same version of the file only; the URL kept beside the part has no
// password.
TEST(T_HTTP, ResumedDownloadAsksForTheRest) {
  const std::string head = "HTTP/1.0 200 OK\r\nETag: \"v1\"\r\nContent-Length: 10\r\n\r\n";
  FakeServer server;
  server.ReadLinesUntil("").Send(head).Close();
  server.Accept().ReadLinesUntil("").Send(head + "0123").Close();
  server.Accept().ReadLinesUntil("").Send(head).Close();
  server.Accept().ReadLinesUntil("").Send(
      "HTTP/1.0 206 Partial\r\nContent-Range: bytes 4-9/10\r\nContent-Length: 6\r\n\r\n456789");
  server.Close().Start();
  const testsupport::TempFolder folder;
  const std::string file = folder / "resume";
  T_HTTP http;
  http.URL = Url(server, "/f");
  const std::string shown = http.URL;
  http.URL.insert(http.URL.find("//") + 2, "u:secret@");
  EXPECT_THROW(http.DownloadToFile(file, true), ETcpIpError);
  EXPECT_EQ(ReadFile(file + ".part"), "0123");
  EXPECT_EQ(ReadFile(file + ".part.info"),
            std::string(shown).insert(shown.find("//") + 2, "u:*****@") + "\n\"v1\"\n");
  http.DownloadToFile(file, true);
  ASSERT_TRUE(server.Join());
  EXPECT_EQ(ReadFile(file), "0123456789");
  EXPECT_EQ(ReadFile(file + ".part"), "<missing>");
  EXPECT_EQ(ReadFile(file + ".part.info"), "<missing>");
  const std::vector<std::string> lines = server.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Range: bytes=4-"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "If-Range: \"v1\""), lines.end());
}

// A part that is the whole file already needs nothing more (416 over its
// size); an error document is the answer as without resume, and the part
// waits for a later try.
TEST(T_HTTP, ResumingAWholePartOrMeetingAnErrorDocument) {
  const std::string head = "HTTP/1.0 200 OK\r\nETag: \"v1\"\r\nContent-Length: 10\r\n\r\n";
  FakeServer server;
  server.ReadLinesUntil("").Send(head).Close();
  server.Accept().ReadLinesUntil("").Send("HTTP/1.0 416 No\r\nContent-Range: bytes */10\r\n\r\n").Close();
  server.Accept().ReadLinesUntil("").Send(head).Close();
  server.Accept().ReadLinesUntil("").Send("HTTP/1.0 404 No\r\nContent-Length: 4\r\n\r\ngone");
  server.Close().Start();
  const testsupport::TempFolder folder;
  const std::string file = folder / "resume";
  T_HTTP http;
  http.URL = Url(server, "/f");
  const auto resume = [&](const char *part) {
    std::ofstream(file + ".part", std::ios::binary) << part;
    std::ofstream(file + ".part.info", std::ios::binary) << http.URL << "\n\"v1\"\n";
    http.DownloadToFile(file, true);
  };
  resume("0123456789");
  EXPECT_EQ(ReadFile(file), "0123456789");
  EXPECT_EQ(ReadFile(file + ".part"), "<missing>");
  resume("01234");
  ASSERT_TRUE(server.Join());
  EXPECT_EQ(ReadFile(file), "gone");
  EXPECT_EQ(ReadFile(file + ".part"), "01234");
}

// A compressed answer is kept decoded, and the cap of a page in memory
// counts the decoded bytes: a small answer cannot fill the memory.
TEST(T_HTTP, CompressedAnswersAreDecodedWithinTheCap) {
  const auto deflated = [](const std::string &data) {
    std::string out(compressBound(static_cast<uLong>(data.size())), '\0');
    uLongf size = static_cast<uLongf>(out.size());
    compress(reinterpret_cast<Bytef *>(out.data()), &size,
             reinterpret_cast<const Bytef *>(data.data()), static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
  };
  const std::string small = deflated("decoded"), bomb = deflated(std::string(8 << 20, 'x'));
  const auto answer = [](const std::string &body) {
    return "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  FakeServer server;
  server.ReadLinesUntil("").Send(answer(small)).ReadLinesUntil("").Send(answer(bomb)).Close();
  server.Start();
  T_HTTP http;
  http.MaxBodyBytes = 1 << 20;
  http.Request("GET", Url(server, "/small"));
  EXPECT_EQ(http.Stream.Bytes(), "decoded");
  try {
    http.Request("GET", Url(server, "/bomb"));
    FAIL() << "a bomb was taken in";
  } catch (const ETcpIpError &e) {
    EXPECT_STREQ(e.what(), "Answer larger than 1 MiB; HTTP REQUEST with a file writes it there");
  }
  EXPECT_EQ(http.Stream.Size(), 0);
  ASSERT_TRUE(server.Join());
}

} // namespace
