#include "host/TraceSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the host's routine received, one "kind text" string a line.
std::vector<std::string> lines;

void Record(void *, int kind, const char *text) {
  lines.push_back(std::to_string(kind) + " " + text);
}

struct Sink : TraceSink {
  Sink() {
    lines.clear();
    SetProc(Record, nullptr);
  }
};

} // namespace

TEST(TraceSink, ShowsTheDialogueAndOnlyTheSizeOfTheData) {
  Sink sink;
  // A line dialogue: the counts of each command and reply are the line itself.
  sink.Add("Opened output socket 21 to host 127.0.0.1", tlSocket);
  sink.Add("Received 11 bytes on socket ID 5", tlSocket);
  sink.Add("220 ready", tlReply);
  sink.Add("Sent 16 bytes on socket ID 5", tlSocket);
  sink.Add("USER scriptnet", tlCommand);
  // A download: many receives on the data socket become one line.
  sink.Add("Received 32512 bytes on socket ID 7", tlSocket);
  sink.Add("Received 32512 bytes on socket ID 7", tlSocket);
  sink.Add("Received 976 bytes on socket ID 7", tlSocket);
  sink.Add("Received 24 bytes on socket ID 5", tlSocket);
  sink.Add("226 Transfer complete", tlReply);
  // A reply whose receive also brought the start of a message: the run
  // goes on past the replies and is reported with all its bytes.
  sink.Add("Received 4000 bytes on socket ID 5", tlSocket);
  sink.Add("+OK message follows", tlReply);
  sink.Add("Received 6000 bytes on socket ID 5", tlSocket);
  sink.Flush();
  // HTTP: header lines, the untraced blank line, then a body sent.
  sink.Add("Sent 16 bytes on socket ID 6", tlSocket);
  sink.Add("POST / HTTP/1.0", tlCommand);
  sink.Add("Sent 40 bytes on socket ID 6", tlSocket);
  sink.Add("Authorization: *****", tlCommand);
  sink.Add("Sent 2 bytes on socket ID 6", tlSocket);
  sink.Add("Sent 100000 bytes on socket ID 6", tlSocket);
  sink.Add("Received 19 bytes on socket ID 6", tlSocket);
  sink.Add("HTTP/1.1 200 OK", tlReply);
  sink.Flush();

  const std::vector<std::string> want = {
      "2 Opened output socket 21 to host 127.0.0.1",
      "1 220 ready",
      "0 USER scriptnet",
      "2 Received 66000 bytes on socket ID 7",
      "1 226 Transfer complete",
      "1 +OK message follows",
      "2 Received 10024 bytes on socket ID 5",
      "0 POST / HTTP/1.0",
      "0 Authorization: *****",
      "2 Sent 100000 bytes on socket ID 6",
      "1 HTTP/1.1 200 OK",
  };
  EXPECT_EQ(lines, want);

  // Ending the trace reports what is held, then nothing more arrives.
  lines.clear();
  sink.Add("Received 9 bytes on socket ID 5", tlSocket);
  sink.SetProc(nullptr, nullptr);
  sink.Add("220 ready", tlReply);
  EXPECT_EQ(lines, std::vector<std::string>{"2 Received 9 bytes on socket ID 5"});
}

TEST(TraceSink, MasksPasswordsInUrls) {
  EXPECT_EQ(MaskUrlPasswords("GET http://user:secret@host:8080/a@b HTTP/1.0"),
            "GET http://user:*****@host:8080/a@b HTTP/1.0");
  EXPECT_EQ(MaskUrlPasswords("ftp://a:b@h/ and http://c:d@e/"),
            "ftp://a:*****@h/ and http://c:*****@e/");
  // Nothing to mask: no password, no user part, a port, a mail address.
  for (const char *same : {"http://user@host/", "http://host:80/path", "MAIL FROM: <a:b@c>",
                           "http://host/p?x=a:b@c", "http://:@h/", "://"})
    EXPECT_EQ(MaskUrlPasswords(same), same);
  Sink sink;
  sink.Add("GET http://u:pw@127.0.0.1/ HTTP/1.0", tlCommand);
  EXPECT_EQ(lines, std::vector<std::string>{"0 GET http://u:*****@127.0.0.1/ HTTP/1.0"});
}
