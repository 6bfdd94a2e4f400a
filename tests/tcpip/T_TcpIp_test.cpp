#include "tcpip/T_TcpIp.h"

#include "support/FakeServer.h"

#include <gtest/gtest.h>

namespace {

struct Probe : T_TcpIp {
  using T_TcpIp::Buffer;

  void ConnectTo(const FakeServer &server) {
    Hostname = "127.0.0.1";
    RemotePort = server.Port();
    Login();
  }
};

std::uint16_t ClosedPort() {
  FakeServer gone; // binds a free port and releases it when it goes
  return gone.Port();
}

} // namespace

TEST(ParseURL, SplitsEveryPart) {
  std::string protocol, user, path, port, host, password;
  ParseURL("host:81", protocol, user, path, port, host, password);
  EXPECT_EQ(host, "host");
  EXPECT_EQ(port, "81");
  EXPECT_EQ(path, "");
  EXPECT_EQ(protocol, "");

  ParseURL("http://u:w@example.org:8080/a/b:c?x=1", protocol, user, path, port, host, password);
  EXPECT_EQ(protocol, "http");
  EXPECT_EQ(user, "u");
  EXPECT_EQ(password, "w");
  EXPECT_EQ(host, "example.org");
  EXPECT_EQ(port, "8080");
  EXPECT_EQ(path, "/a/b:c?x=1");

  ParseURL("ftp://anna@files", protocol, user, path, port, host, password);
  EXPECT_EQ(user, "anna");
  EXPECT_EQ(host, "files");
  EXPECT_EQ(port, "");

  // A colon in the user information before the at sign is no port.
  ParseURL("u:w@h", protocol, user, path, port, host, password);
  EXPECT_EQ(user, "u");
  EXPECT_EQ(password, "w");
  EXPECT_EQ(host, "h");
  EXPECT_EQ(port, "");

  ParseURL("MailTo:someone@example.org", protocol, user, path, port, host, password);
  EXPECT_EQ(protocol, "mailto");
  EXPECT_EQ(user, "someone");
  EXPECT_EQ(host, "example.org");

  // The authority ends at the first "/", "?" or "#"; a "://" that follows
  // no scheme's name starts nothing.
  ParseURL("http://h:81?@evil:82/", protocol, user, path, port, host, password);
  EXPECT_EQ(host, "h");
  EXPECT_EQ(port, "81");
  EXPECT_EQ(user, "");
  EXPECT_EQ(path, "?@evil:82/");
  ParseURL("h#@evil/", protocol, user, path, port, host, password);
  EXPECT_EQ(host, "h");
  EXPECT_EQ(path, "#@evil/");
  ParseURL("h/p?u=http://x/", protocol, user, path, port, host, password);
  EXPECT_EQ(protocol, "");
  EXPECT_EQ(host, "h");
  EXPECT_EQ(path, "/p?u=http://x/");
}

// An IPv6 address stands in brackets, with or without a port after it;
// anything else after the bracket leaves the text to be refused as a port.
TEST(ParseURL, BracketedIPv6Hosts) {
  std::string protocol, user, path, port, host, password;
  ParseURL("http://u:w@[2001:db8::1]:8080/a:b", protocol, user, path, port, host, password);
  EXPECT_EQ(host, "2001:db8::1");
  EXPECT_EQ(port, "8080");
  EXPECT_EQ(user, "u");
  EXPECT_EQ(password, "w");
  EXPECT_EQ(path, "/a:b");
  ParseURL("[::1]", protocol, user, path, port, host, password);
  EXPECT_EQ(host, "::1");
  EXPECT_EQ(port, "");
  ParseURL("http://[::1]x/", protocol, user, path, port, host, password);
  EXPECT_EQ(port, "1]x");
  // A host that would read as the one scheme without "://" keeps its
  // brackets when printed, so a trace names what was connected to.
  const TURL odd = TURL::Split("[MailTo]:5");
  EXPECT_EQ(odd.Host, "MailTo");
  EXPECT_EQ(odd.Text(), "[MailTo]:5");
  EXPECT_EQ(TURL::Split("http://mailto:5/").Text(), "http://mailto:5/");
}

// The addresses of a host are tried in turn: a refused one passes the turn
// to the next, and only when all fail is the last failure raised.
TEST(T_TcpIpLogin, TriesEachAddressUntilOneAccepts) {
  FakeServer v6(platform::SocketAddress::V6);
  v6.Start();
  platform::SocketAddress refused, accepting;
  ASSERT_TRUE(platform::ParseAddress("127.0.0.1", refused));
  ASSERT_TRUE(platform::ParseAddress("::1", accepting));
  refused.Port = ClosedPort();
  accepting.Port = v6.Port();
  std::vector<std::string> traces;
  const TTraceProc trace = [&](const std::string &text, TTraceLevel) { traces.push_back(text); };
  TConnection conn;
  conn.SetTrace(&trace);
  conn.TimeoutMs = 5000;
  conn.Connect({refused, accepting});
  EXPECT_TRUE(conn.IsOpen());
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0], "Failed to open output socket " + std::to_string(refused.Port) +
                           " to host 127.0.0.1");
  EXPECT_EQ(traces[1].rfind("Opened output socket " + std::to_string(v6.Port()) + " to host ::1", 0),
            0u);
  conn.Close();
  EXPECT_TRUE(v6.Join());

  accepting.Port = ClosedPort();
  try {
    conn.Connect({accepting, refused});
    FAIL() << "connected to closed ports";
  } catch (const ESocketError &e) {
    EXPECT_EQ(e.Code, 10061);
  }
  EXPECT_FALSE(conn.IsOpen());
}

TEST(T_TcpIpLogin, ReportsUnresolvableAndRefusedHosts) {
  Probe p;
  try {
    p.Login();
    FAIL() << "an empty host name resolved";
  } catch (const ETcpIpError &e) {
    EXPECT_STREQ(e.what(), "Couldn't resolve hostname ");
  }
  EXPECT_FALSE(p.Connected);

  p.Hostname = "127.0.0.1";
  p.RemotePort = ClosedPort();
  try {
    p.Login();
    FAIL() << "connected to a closed port";
  } catch (const ESocketError &e) {
    EXPECT_STREQ(e.what(), "Error creating socket");
    EXPECT_EQ(e.Code, 10061);
  }
  EXPECT_FALSE(p.Connection.IsOpen());

  // The resolver would read a host only up to a NUL, and no host holds a
  // control character or a bracket: refused before it is asked.
  for (const std::string &host : {std::string("127.0.0.1\0.x", 13), std::string("localhost\t"),
                                 std::string("[::1]]")}) {
    p.Hostname = host;
    try {
      p.Login();
      FAIL() << "a malformed host was looked up";
    } catch (const ETcpIpError &e) {
      EXPECT_EQ(std::string(e.what()).rfind("Malformed host in the server name ", 0), 0u) << e.what();
    }
  }
}

TEST(T_TcpIpLogin, ReconnectingClosesTheOldSocketFirst) {
  FakeServer server;
  server.Accept().Start();
  Probe p;
  std::vector<std::string> traces;
  p.OnTrace = [&](const std::string &text, TTraceLevel level) {
    if (level == tlSocket)
      traces.push_back(text);
  };
  p.ConnectTo(server);
  const socket_t first = p.Connection.Handle();
  p.Login();
  EXPECT_TRUE(p.Connected);
  ASSERT_GE(traces.size(), 3u);
  EXPECT_EQ(traces[1], "Closed socket ID " + std::to_string(first));
  EXPECT_TRUE(server.Join());
}

TEST(T_TcpIpReadLine, SplitsLinesAsByteWiseReadingWould) {
  FakeServer server;
  server.Send("abc\r\nabc\na\rb\n").Trickle("slow\r\n").Send("tail").Close();
  server.Start();
  Probe p;
  p.ConnectTo(server);
  std::string line = "previous";
  ASSERT_TRUE(p.Connection.ReadLine(line));
  EXPECT_EQ(line, "abc");
  ASSERT_TRUE(p.Connection.ReadLine(line));
  EXPECT_EQ(line, "abc");
  ASSERT_TRUE(p.Connection.ReadLine(line));
  EXPECT_EQ(line, "ab");
  ASSERT_TRUE(p.Connection.ReadLine(line));
  EXPECT_EQ(line, "slow");
  // The connection ends without a line end: the variable keeps its text.
  EXPECT_FALSE(p.Connection.ReadLine(line));
  EXPECT_EQ(line, "slow");
  EXPECT_TRUE(p.Connection.Ended());
  EXPECT_TRUE(server.Join());
}

TEST(T_TcpIpReadLine, BulkReadsContinueWhereTheLinesStopped) {
  FakeServer server;
  std::string body(100000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>(i * 7);
  server.Send("HTTP/1.0 200 OK\r\n\r\n" + body).Close();
  server.Start();
  Probe p;
  p.ConnectTo(server);
  std::string line;
  ASSERT_TRUE(p.Connection.ReadLine(line));
  ASSERT_TRUE(p.Connection.ReadLine(line));
  EXPECT_EQ(line, "");
  std::string got;
  for (;;) {
    const std::size_t n = p.Connection.Receive(p.Buffer.data(), p.Buffer.size());
    if (n == 0)
      break;
    got.append(p.Buffer.data(), n);
  }
  EXPECT_EQ(got, body);
  EXPECT_TRUE(server.Join());
}

TEST(T_TcpIpReadLine, RefusesNeverEndingLines) {
  FakeServer server;
  server.SendEndless(MaxLineLength + 65536).Close();
  server.Start();
  Probe p;
  p.ConnectTo(server);
  std::string line;
  EXPECT_THROW(p.Connection.ReadLine(line), ETcpIpError);
  p.Logout();
  server.Join();
}

TEST(T_TcpIpReplies, ReadsMultiLineRepliesWhole) {
  FakeServer server;
  server.Send("220-Welcome\r\n text led by a blank\r\nplain text line\r\n220-more\r\n220 ready\r\n")
      .Send("abc no code\r\n")
      .Send("530-first line\r\n")
      .Close();
  server.Start();
  Probe p;
  p.ConnectTo(server);
  auto reply = p.Connection.ReadNumberedReply("FTP");
  EXPECT_EQ(reply.Code, 220);
  EXPECT_EQ(reply.Text, "Welcome");
  reply = p.Connection.ReadNumberedReply("FTP");
  EXPECT_EQ(reply.Code, 999);
  // A server that closes in the middle of a reply is a protocol failure.
  try {
    p.Connection.ReadNumberedReply("SMTP");
    FAIL() << "a cut reply was accepted";
  } catch (const EProtocolError &e) {
    EXPECT_EQ(e.Code, 999);
    EXPECT_EQ(e.ProtocolName, "SMTP");
  }
  EXPECT_TRUE(server.Join());
}

TEST(T_TcpIpReplies, UndoesDotStuffingAndStopsAtTheEndMark) {
  FakeServer server;
  server.Send("line\r\n..hidden\r\n...\r\n.\r\nafter\r\n").Send("cut\r\n").Close();
  server.Start();
  Probe p;
  p.ConnectTo(server);
  std::vector<std::string> lines;
  p.Connection.ReadDotTerminated("POP3", true, [&](std::string &l) { lines.push_back(l); });
  EXPECT_EQ(lines, (std::vector<std::string>{"line", ".hidden", ".."}));
  lines.clear();
  EXPECT_THROW(p.Connection.ReadDotTerminated("POP3", false,
                                   [&](std::string &l) { lines.push_back(l); }),
               EProtocolError);
  EXPECT_EQ(lines, (std::vector<std::string>{"after", "cut"}));
  EXPECT_TRUE(server.Join());
}

TEST(T_TcpIpSend, CommandsGoOutWithCrLfAndAreTraced) {
  FakeServer server;
  server.ReadLine().ReadLine().Start();
  Probe p;
  std::vector<std::string> commands;
  p.OnTrace = [&](const std::string &text, TTraceLevel level) {
    if (level == tlCommand)
      commands.push_back(text);
  };
  p.ConnectTo(server);
  p.SendCommand("NOOP");
  p.Connection.Send("raw\r\n");
  EXPECT_TRUE(server.Join());
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"NOOP", "raw"}));
  EXPECT_EQ(commands, std::vector<std::string>{"NOOP"});
}

// Every client sends through the connection, so no command of any protocol
// can carry a line break, and secrets never reach a trace.
TEST(T_TcpIpSend, LineBreaksAreRefusedAndSecretsMasked) {
  FakeServer server;
  server.ReadLine().Start();
  Probe p;
  std::vector<std::string> commands;
  p.OnTrace = [&](const std::string &text, TTraceLevel level) {
    if (level == tlCommand)
      commands.push_back(text);
  };
  p.ConnectTo(server);
  EXPECT_THROW(p.SendCommand("USER a\r\nDELE 1"), ETcpIpError);
  EXPECT_THROW(p.Connection.SendSecret("PASS ", "pw\nDELE 1", "*****"), ETcpIpError);
  p.Connection.SendSecret("PASS ", "pw", "*****");
  EXPECT_TRUE(server.Join());
  EXPECT_EQ(server.Lines(), std::vector<std::string>{"PASS pw"});
  EXPECT_EQ(commands, std::vector<std::string>{"PASS *****"});
}

// A peer that is no TLS server, or goes away in the handshake, is a clear
// failure, never a connection that seems secured.
TEST(T_TcpIpTls, HandshakeWithSomethingElseFails) {
  FakeServer server;
  server.ReadBytes(1).Send("220 this is no TLS server\r\n").Close();
  server.Accept().ReadBytes(1).Reset();
  server.Start();
  for (int round = 0; round < 2; ++round) {
    Probe p;
    p.ConnectTo(server);
    try {
      p.Connection.StartTls("127.0.0.1", platform::TlsSettings{});
      FAIL() << "a handshake with no TLS server succeeded";
    } catch (const ETcpIpError &e) {
      EXPECT_NE(std::string(e.what()).find("TLS handshake with 127.0.0.1 failed"), std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(p.Connection.Secure());
  }
  EXPECT_TRUE(server.Join());
}
