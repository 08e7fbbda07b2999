// The one rule by which every masker finds a URL's user information: where
// a URL starts, where the value holding it ends (a line's blank or line
// break, never a tab; a quoted value's closing quote, a whole value's end),
// the last "@" ending the user information, the first ":" starting the
// password; the text with it dropped and with the password masked. And the
// promise the rule is for: a password holding "/", "?", "#", "@", ":",
// blanks, tabs or quotes, escaped or not, leaves no part of itself in any
// form, wherever the URL stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/masking/KUrlMasking.h"

namespace {

using KUtilities::UrlExtent;

struct Case {
  std::string text;
  UrlExtent extent;
  std::string dropped;  // WithoutUrlUserInfo
  std::string masked;   // WithUrlPasswordsMasked, mask "XXX"
};

TEST(UrlMasking, Table) {
  const UrlExtent line = UrlExtent::kLine, value = UrlExtent::kValue, address = UrlExtent::kAddress;
  const std::vector<Case> cases = {
      // the plain forms
      {"sync https://user:secret@host/path x", line, "sync https://host/path x", "sync https://user:XXX@host/path x"},
      {"https://user@host/path", line, "https://host/path", "https://user@host/path"},
      {"https://host:8080/path", line, "https://host:8080/path", "https://host:8080/path"},
      {"a http://u:p@h/x b https://v:q@i/y", line, "a http://h/x b https://i/y", "a http://u:XXX@h/x b https://v:XXX@i/y"},
      {"https://:@host/", line, "https://host/", "https://:@host/"},
      {"broken ://@", line, "broken ://", "broken ://@"},
      {"://u:p@h", line, "://h", "://u:XXX@h"},
      // a password holding what ends an address, or an "@" or ":"
      {"http://u:pa/ss@h:1/x/", line, "http://h:1/x/", "http://u:XXX@h:1/x/"},
      {"http://u:pa?ss@h/x/", line, "http://h/x/", "http://u:XXX@h/x/"},
      {"http://u:pa#ss@h/x/", line, "http://h/x/", "http://u:XXX@h/x/"},
      {"http://u:pa@ss@h/x/", line, "http://h/x/", "http://u:XXX@h/x/"},
      {"http://u:pa:ss@h/x/", line, "http://h/x/", "http://u:XXX@h/x/"},
      {"http://u:a/b?c#d@e:f@h/x", line, "http://h/x", "http://u:XXX@h/x"},
      {"http://u:pa%2Fss%40x@h/x/", line, "http://h/x/", "http://u:XXX@h/x/"},
      {"https://ab/c+d=@h/p", line, "https://h/p", "https://ab/c+d=@h/p"},  // a token alone
      // the value's end: a blank or a line break, and not before a quote that
      // opens it closes
      {"http://host:80 --mail=a@b/c", line, "http://host:80 --mail=a@b/c", "http://host:80 --mail=a@b/c"},
      {"http://u:p@h/x\nmail a@b", line, "http://h/x\nmail a@b", "http://u:XXX@h/x\nmail a@b"},
      // a tab is a byte of the value, as the command-line scanner reads it
      {"--slave=http://u:pa\tss@h/x/ --v", line, "--slave=http://h/x/ --v", "--slave=http://u:XXX@h/x/ --v"},
      {"http://u:p@h/x\tmail a@b", line, "http://h/x\tmail a@b", "http://u:XXX@h/x\tmail a@b"},
      {"http://u:p@h/x\tmail\ta@b", line, "http://b", "http://u:XXX@b"},
      {"--slave=\"http://u:pa ss@h/x/\" --v", line, "--slave=\"http://h/x/\" --v", "--slave=\"http://u:XXX@h/x/\" --v"},
      {"--slave=\"http://u:pa\"ss@h/x/\" --v", line, "--slave=\"http://h/x/\" --v", "--slave=\"http://u:XXX@h/x/\" --v"},
      {"exe (prog --slave=\"http://u:p/w@h/x/\") ID (1)", line, "exe (prog --slave=\"http://h/x/\") ID (1)",
       "exe (prog --slave=\"http://u:XXX@h/x/\") ID (1)"},
      {"to 'dav://c:d@two' and", line, "to 'dav://two' and", "to 'dav://c:XXX@two' and"},
      {"\"http://u:p w@h", line, "\"http://h", "\"http://u:XXX@h"},  // never closed
      {"a \"b\" http://u:p w@h", line, "a \"b\" http://u:p w@h", "a \"b\" http://u:p w@h"},  // bare: the blank ends it
      // an "@" later in the value: the shown form loses text, never a password
      {"http://h/a@b c", line, "http://b c", "http://h/a@b c"},
      {"http://h:8080/a@b", line, "http://b", "http://h:XXX@b"},
      {"http://h/x?next=http://u:p@i/", line, "http://i/", "http://h/x?next=http:XXX@i/"},
      // web schemes without their slashes, at the start of a word only
      {"--slave=http:/u:pa/ss@h/x/", line, "--slave=http:/h/x/", "--slave=http:/u:XXX@h/x/"},
      {"HTTPS//u:p@h/", line, "HTTPS//h/", "HTTPS//u:XXX@h/"},
      {"http:u:p@h", line, "http:h", "http:u:XXX@h"},
      {"http:\\\\u:p@h\\x", line, "http:\\\\h\\x", "http:\\\\u:XXX@h\\x"},
      {"xhttp:u:p@h", line, "h", "xhttp:XXX@h"},  // no web scheme: a scheme or a user, as "smb:u:p@h"
      {"the http: server at a@b", line, "the http: server at a@b", "the http: server at a@b"},
      // no URL
      {"mail a@b, see /home/a:b@c", line, "mail a@b, see /home/a:b@c", "mail a@b, see /home/a:b@c"},
      {"", line, "", ""},
      // one value: blanks inside belong to it
      {"http://u:pa ss@h/x/", value, "http://h/x/", "http://u:XXX@h/x/"},
      {"https://h/p?mail=a@b&k=1", value, "https://b&k=1", "https://h/p?mail=a@b&k=1"},
      {"/local/a:b@c", value, "/local/a:b@c", "/local/a:b@c"},
      // a share or an address without "://": from the value's first ":"
      // (a scheme's, a user's or a password's) to its last "@"
      {"user:pw@proxy:8080", value, "proxy:8080", "user:XXX@proxy:8080"},
      {"//u:Sec1x@srv/share", value, "//srv/share", "//u:XXX@srv/share"},
      {"u:pw@srv:/export", value, "srv:/export", "u:XXX@srv:/export"},
      {"smb:/u:pw@srv/share", value, "srv/share", "smb:XXX@srv/share"},
      {"smb:u:pw@srv/share", value, "srv/share", "smb:XXX@srv/share"},
      {"\\\\u:p/w@srv\\share", value, "\\\\srv\\share", "\\\\u:XXX@srv\\share"},
      {"u@srv:/export", value, "u@srv:/export", "u@srv:/export"},
      // HOST:/PATH whose path holds no ":": the "@" is the path's
      {"srv:/export/a@b", value, "srv:/export/a@b", "srv:/export/a@b"},
      {"srv:/home/john@corp", value, "srv:/home/john@corp", "srv:/home/john@corp"},
      {"u:/pw@srv:/export", value, "srv:/export", "u:XXX@srv:/export"},
      {"--host=srv:/home/john@corp --fs=nfs", line, "--host=srv:/home/john@corp --fs=nfs",
       "--host=srv:/home/john@corp --fs=nfs"},
      {"x --host=//u:pw@srv/share --fs=cifs", line, "x --host=//srv/share --fs=cifs",
       "x --host=//u:XXX@srv/share --fs=cifs"},
      {"a u:p@s:/e b smb:u:q@t c", line, "a s:/e b t c", "a u:XXX@s:/e b smb:XXX@t c"},
      {"--host=\"u:pa ss@srv/share\" --v", line, "--host=\"srv/share\" --v", "--host=\"u:XXX@srv/share\" --v"},
      {"x \"--host=smb://u:pa ss@srv/share\" --v", line, "x \"--host=smb://srv/share\" --v",
       "x \"--host=smb://u:XXX@srv/share\" --v"},
      // a value that a blank, a quote or an option-like word cut before its
      // "@": read on through the words after it, options too, up to the last
      // "@" before a line break or a word with a URL start
      {"x --host=//u:Qa1 Wb2@srv/share --fs=cifs", line, "x --host=//srv/share --fs=cifs",
       "x --host=//u:XXX@srv/share --fs=cifs"},
      {"x --host=smb://u:Qa1 Wb2@srv/share --fs=cifs", line, "x --host=smb://srv/share --fs=cifs",
       "x --host=smb://u:XXX@srv/share --fs=cifs"},
      {"--host=u:a b@c d@srv:/e --fs=nfs", line, "--host=srv:/e --fs=nfs", "--host=u:XXX@srv:/e --fs=nfs"},
      {"x --host=//u:pa --x=ss@srv/share --fs=cifs", line, "x --host=//srv/share --fs=cifs",
       "x --host=//u:XXX@srv/share --fs=cifs"},
      {"x --host=//u:pa -ss@srv/share --fs=cifs", line, "x --host=//srv/share --fs=cifs",
       "x --host=//u:XXX@srv/share --fs=cifs"},
      {"x --host //u:pa ss@srv/share", line, "x --host //srv/share", "x --host //u:XXX@srv/share"},
      {"x \"--host=//u:Pq7\\\" Rs8@srv/share\" --fs=cifs", line, "x \"--host=//srv/share\" --fs=cifs",
       "x \"--host=//u:XXX@srv/share\" --fs=cifs"},
      {"x \"--host=//u:Pq7`\" Rs8@srv/share\" --fs=cifs", line, "x \"--host=//srv/share\" --fs=cifs",
       "x \"--host=//u:XXX@srv/share\" --fs=cifs"},
      {"--source=\"u:Pw9\\\" Pw9b@srv:/nine\" --type=nfs", line, "--source=\"srv:/nine\" --type=nfs",
       "--source=\"u:XXX@srv:/nine\" --type=nfs"},
      {"--source=\"//u:Pw7\" Pw7b@srv/seven --type=cifs", line, "--source=\"//srv/seven --type=cifs",
       "--source=\"//u:XXX@srv/seven --type=cifs"},
      // a time of day and an address read as a cut password: masked
      {"--at=10:30 see --mail=a@b", line, "--at=b", "--at=10:XXX@b"},
      // read on, no password begins in the value: read alone
      {"--m=/a:b --host=//u:pw@srv/x", line, "--m=/a:b --host=//srv/x", "--m=/a:b --host=//u:XXX@srv/x"},
      {"--host=srv:/export --target=/mnt/a@b", line, "--host=srv:/export --target=/mnt/a@b",
       "--host=srv:/export --target=/mnt/a@b"},
      {"--slave=https://h/x see a@b", line, "--slave=https://h/x see a@b", "--slave=https://h/x see a@b"},
      // a quoted URL or path with a "/" after its ":": shown in a sentence
      {"the URL \"http://h:1/x/\" cannot be read: an \"@\" of it", line,
       "the URL \"http://h:1/x/\" cannot be read: an \"@\" of it",
       "the URL \"http://h:1/x/\" cannot be read: an \"@\" of it"},
      {"prog --slave=\"http://h:1/x/\" --mail=a@b", line, "prog --slave=\"http://h:1/x/\" --mail=a@b",
       "prog --slave=\"http://h:1/x/\" --mail=a@b"},
      // not through a word with a URL start, nor past a line break
      {"--at=10:30 --slave=https://u:p@h/x", line, "--at=10:30 --slave=https://h/x",
       "--at=10:30 --slave=https://u:XXX@h/x"},
      {"--at=10:30\nmail a@b", line, "--at=10:30\nmail a@b", "--at=10:30\nmail a@b"},
      {"'u:p w@h' and", line, "'h' and", "'u:XXX@h' and"},
      {"see /home/a:b@c or --m=/a:b@c", line, "see /home/a:b@c or --m=/a:b@c", "see /home/a:b@c or --m=/a:b@c"},
      {"git@h:repo a@b:c", line, "git@h:repo a@b:c", "git@h:repo a@b:c"},
      // one address, its scheme optional
      {"user:pw@proxy:8080", address, "proxy:8080", "user:XXX@proxy:8080"},
      {"user:p/w@proxy:8080", address, "proxy:8080", "user:XXX@proxy:8080"},
      {"http://user:p/w@proxy:3128", address, "http://proxy:3128", "http://user:XXX@proxy:3128"},
      {"socks5://u@10.0.0.1:1080", address, "socks5://10.0.0.1:1080", "socks5://u@10.0.0.1:1080"},
      {"u:p@h/x?y=http://z", address, "h/x?y=http://z", "u:XXX@h/x?y=http://z"},
      {"proxy.example:3128", address, "proxy.example:3128", "proxy.example:3128"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KUtilities::WithoutUrlUserInfo(c.text, c.extent), c.dropped) << "[" << c.text << "]";
    EXPECT_EQ(KUtilities::WithUrlPasswordsMasked(c.text, c.extent, "XXX"), c.masked) << "[" << c.text << "]";
  }
}

TEST(UrlMasking, FindsWhereUserAndPasswordLie) {
  const std::string text = "x https://u:p/w@h/a ftp://t@i";
  const auto found = KUtilities::FindUrlUserInfo(text, UrlExtent::kLine);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(text.substr(found[0].begin, found[0].at - found[0].begin), "u:p/w");
  EXPECT_EQ(text.substr(found[0].colon + 1, found[0].at - found[0].colon - 1), "p/w");
  EXPECT_EQ(text.substr(found[1].begin, found[1].at - found[1].begin), "t");
  EXPECT_EQ(found[1].colon, std::string::npos);
}

// Every password of the list, written into every place a URL stands in the
// system's texts, leaves nothing of itself in either form: not its text, not
// a piece of it between the characters that end an address.
TEST(UrlMasking, NoPieceOfAPasswordRemains) {
  const std::vector<std::string> passwords = {
      "Sl/ashQ1",  "Qu?eryQ2",  "Ha#shQ3",  "A@tQ4",    "Co:lonQ5",    "a/b?c#d@e:fQ6", "Two wordsQ7",
      "Quo\"teQ8", "Sl%2FashQ9", "Qu%3FeryQA", "Ha%23shQB", "A%40tQC", "Co%3AlonQD", "//@@::QE",
      "Ta\tbbedQF", "a\t/ b@\tcQG"};
  struct Place {
    std::string text;
    UrlExtent extent;
    bool blanksKept;  // a blank in the password stays inside the value
  };
  const std::vector<Place> places = {
      {"http://usr:PW@127.0.0.1:1/x/", UrlExtent::kValue, true},
      {"HTTPS://usr:PW@h.example/x@y/", UrlExtent::kValue, true},
      {"usr:PW@proxy.example:3128", UrlExtent::kAddress, true},
      {"//usr:PW@srv/share", UrlExtent::kValue, true},
      {"smb:usr:PW@srv/share", UrlExtent::kValue, true},
      {"prog --host=//usr:PW@srv/share --target=/mnt/s", UrlExtent::kLine, true},
      {"prog --host=smb://usr:PW@srv/share --target=/mnt/s", UrlExtent::kLine, true},
      {"prog --host=\"usr:PW@srv:/export\" --target=/mnt/s", UrlExtent::kLine, true},
      {"EVENT 212 Mounted target /mnt/s for remote path smb:/usr:PW@srv/share", UrlExtent::kLine, false},
      {"prog --cache=/c --slave=\"http://usr:PW@h:1/x/\" --check_time", UrlExtent::kLine, true},
      {"Scheduling: 'T : prog --slave=\"http://usr:PW@h:1/x/\"'", UrlExtent::kLine, true},
      {"exe (prog --slave=\"http://usr:PW@h:1/x/\") ID (7) props (a=b)", UrlExtent::kLine, true},
      {"Configuration error: slave: the URL \"http://usr:PW@h/x/\" cannot be read", UrlExtent::kLine, true},
      // a blank in a bare word of a line splits it: no program reads it whole
      {"--slave=http:/usr:PW@h/x/ --v", UrlExtent::kLine, false},
  };
  for (const std::string& password : passwords) {
    std::vector<std::string> pieces = {password};
    std::string piece;
    for (char c : password + "/") {
      if (std::string("/?#@: \t\"%").find(c) == std::string::npos) {
        piece += c;
        continue;
      }
      if (piece.size() >= 3) pieces.push_back(piece);
      piece.clear();
    }
    for (const Place& place : places) {
      if (!place.blanksKept && password.find(' ') != std::string::npos) continue;
      std::string text = place.text;
      text.replace(text.find("PW"), 2, password);
      const UrlExtent extent = place.extent;
      for (const std::string& shown :
           {KUtilities::WithoutUrlUserInfo(text, extent), KUtilities::WithUrlPasswordsMasked(text, extent, "XXX")}) {
        for (const std::string& p : pieces)
          EXPECT_EQ(shown.find(p), std::string::npos) << "[" << p << "] of [" << password << "] in [" << shown << "]";
      }
    }
  }
}

}  // namespace
