// Command lines: parsing into words, the masking of every password and key
// option, in a line and in a program's arguments (each one value), and
// trimming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cmdline/KCommandLine.h"

namespace {

using KUtilities::CommandLinePairs;

struct ParseCase {
  const char* text;
  bool leadingValue;
  CommandLinePairs expected;
};

std::string Show(const CommandLinePairs& pairs) {
  std::string s;
  for (const auto& p : pairs) s += "(" + p.first + "|" + p.second + ")";
  return s;
}

TEST(ParseCommandLine, Table) {
  const std::vector<ParseCase> cases = {
      // short options and groups
      {"-v", false, {{"v", ""}}},
      {"-abc", false, {{"a", ""}, {"b", ""}, {"c", ""}}},
      {"-abc 5", false, {{"a", ""}, {"b", ""}, {"c", "5"}}},
      {"-n5", false, {}},
      {"-n -5", false, {{"n", ""}}},
      {"-a=x", false, {{"a", "x"}}},
      // long options: "=" or blanks, followed by another option, at the end
      {"--name=value", false, {{"name", "value"}}},
      {"--name   value", false, {{"name", "value"}}},
      {"--name --other x", false, {{"name", ""}, {"other", "x"}}},
      {"--name", false, {{"name", ""}}},
      {"--name   ", false, {{"name", ""}}},
      {"--name=", false, {}},
      {"--name= ", false, {{"name", ""}}},
      {"--name= --other", false, {{"name", ""}, {"other", ""}}},
      // quoted values
      {"--msg=\"hello  world\" -v", false, {{"msg", "hello  world"}, {"v", ""}}},
      {"--msg \"say `\"hi`\"\"", false, {{"msg", "say \"hi\""}}},
      {"--msg=\"a`b\"", false, {{"msg", "a`b"}}},
      {"--msg=\"unterminated", false, {}},
      {"--a=\"\" --b=2", false, {{"a", ""}, {"b", "2"}}},
      // bare values: backquote escapes, trailing blanks
      {"--v=a`  b", false, {{"v", "a"}}},
      {"--v=a` b --w", false, {{"v", "a b"}, {"w", ""}}},
      {"--v=ab` ", false, {{"v", "ab"}}},
      {"--v=ab`", false, {{"v", "ab"}}},
      {"--v=`x", false, {{"v", "`x"}}},
      {"--v=x\ty", false, {{"v", "x\ty"}}},
      // words that are no options
      {"--a=1 file.txt --b=2", false, {{"a", "1"}, {"b", "2"}}},
      {"prog --a=1", false, {{"a", "1"}}},
      {"--- -- - x", false, {}},
      {"", false, {}},
      // leading-value mode
      {"prog --a=1", true, {{"", "prog"}, {"a", "1"}}},
      {"  prog -v", true, {{"", "prog"}, {"v", ""}}},
      {"--a=1", true, {{"", ""}, {"a", "1"}}},
      {"\"/path with blanks/x\" -v", true, {{"", "/path with blanks/x"}, {"v", ""}}},
      {"prog", true, {{"", "prog"}}},
      {"", true, {}},
      {"   ", true, {}},
  };
  for (const ParseCase& c : cases) {
    CommandLinePairs out;
    KUtilities::ParseCommandLine("-", "--", c.text, c.leadingValue, out);
    EXPECT_EQ(Show(out), Show(c.expected)) << "text [" << c.text << "] leading " << c.leadingValue;
  }
}

TEST(ParseCommandLine, AppendsAndHonoursOtherPrefixes) {
  CommandLinePairs out = {{"kept", "1"}};
  KUtilities::ParseCommandLine("+", "++", "++mode=fast +xy 3 -z", false, out);
  EXPECT_EQ(Show(out), "(kept|1)(mode|fast)(x|)(y|3)");
}

// What the scan reports: where each pair's value lies ("q:" before a quoted
// one) and the text it skipped or cut, as the text writes them.
struct ReportCase {
  const char* text;
  bool leadingValue;
  std::vector<std::string> values;
  std::vector<std::string> gaps;
};

TEST(ParseCommandLine, ReportsWhereValuesLieAndWhatItSkipsOrCuts) {
  const std::vector<ReportCase> cases = {
      {"--a=1 file.txt --b=2", false, {"1", "2"}, {"file.txt"}},
      {"--name   value --v=a` b --w", false, {"value", "a` b", ""}, {}},
      {"-abc 5", false, {"", "", "5"}, {}},
      {"--name --other x", false, {"", "x"}, {}},
      {"--msg \"say `\"hi`\"\" -v", false, {"q:\"say `\"hi`\"\"", ""}, {}},
      // a word that is no option, a letter group that meets another
      // character, a word without a letter, a name whose "=" ends the text
      {"--source=//u:pa ss@srv/share --target=/m", false, {"//u:pa", "/m"}, {"ss@srv/share"}},
      {"--source=//u:pa -ss@srv/share", false, {"//u:pa", ""}, {"-ss@srv/share"}},
      {"-n5 --- -- - x", false, {}, {"-n5", "---", "--", "-", "x"}},
      {"--a=1 --name=", false, {"1"}, {"--name="}},
      // an option-like word is an option
      {"--source=//u:pa --x=ss@srv/share", false, {"//u:pa", "ss@srv/share"}, {}},
      // text right after a closing quote, and a quote that never closes
      {"--source=\"//u:Pw6\\\"Pw6b@srv/six\" --t=1", false, {"q:\"//u:Pw6\\\"", "1"}, {"Pw6b@srv/six\""}},
      {"--source=\"a\"--b=c d", false, {"q:\"a\"", "c"}, {"--b=c", "d"}},
      {"--a=1 --msg=\"unterminated to the end", false, {"1"}, {"--msg=\"unterminated to the end"}},
      // leading-value mode
      {"prog --a=1", true, {"prog", "1"}, {}},
      {"\"/path with blanks/x\" -v", true, {"q:\"/path with blanks/x\"", ""}, {}},
  };
  for (const ReportCase& c : cases) {
    CommandLinePairs out;
    KUtilities::CommandLineReport report;
    KUtilities::ParseCommandLine("-", "--", c.text, c.leadingValue, out, &report);
    const std::string text = c.text;
    std::vector<std::string> values, gaps;
    for (const auto& v : report.values) values.push_back((v.quoted ? "q:" : "") + text.substr(v.begin, v.end - v.begin));
    for (const auto& g : report.gaps) gaps.push_back(text.substr(g.begin, g.end - g.begin));
    EXPECT_EQ(values, c.values) << "text [" << c.text << "]";
    EXPECT_EQ(gaps, c.gaps) << "text [" << c.text << "]";
    EXPECT_EQ(report.values.size(), out.size()) << "text [" << c.text << "]";
  }
}

// Whether the value of "source" is all that was written for it: a gap
// touching it, or a password the masking rule reads across one of its ends,
// cuts it; a double quote in what is cut says which advice helps.
TEST(CutOfValue, SourcesAsADescriptionWritesThem) {
  using KUtilities::ValueCut;
  const ValueCut whole = ValueCut::kWhole, blank = ValueCut::kBlank, quote = ValueCut::kQuote;
  const std::vector<std::pair<std::string, ValueCut>> cases = {
      {"--source=//u:pw@srv/x --target=/m --type=cifs", whole},
      {"--source=\"//u:pa ss@srv/x\" --target=/m", whole},
      {"--source=\"//u:pa`\" ss@srv/x\" --target=/m", whole},
      {"--source=//u:Qe1%20Wf2%22@srv/share", whole},
      {"--source=srv:/home/john@corp --type=nfs", whole},
      {"--source=srv:/export --target=/mnt/a@b", whole},
      {"--source=//u:pw@srv/x --target=/mnt/a@b", whole},
      {"--target=/mnt/a:b --source=//u:pw@srv/x", whole},
      // a blank before a word that is no option, one that looks like an
      // option, a letter group
      {"--source=//u:pa ss@srv/x --target=/m", blank},
      {"--source //u:pa ss@srv/x", blank},
      {"--source=//u:pa --x=ss@srv/x --target=/m", blank},
      {"--source=//u:pa --type=ss@srv/x", blank},
      {"--source=//u:pa -ss@srv/x", blank},
      {"--source=smb://u:pa --x=ss@srv/x", blank},
      {"--source=//srv/share junk --target=/m", blank},
      {"--x=//u:pa --source=ss@srv/x", blank},
      // a quote that ends the value before its password does
      {"--source=\"//u:pa\\\"ss@srv/x\" --target=/m", quote},
      {"--source=\"//u:pa\" ss@srv/x", quote},
      {"--source=\"smb://u:pa\\\" ss@srv/x\"", quote},
      {"--source=\"u:pa\\\" ss@srv:/nine\" --type=nfs", quote},
  };
  for (const auto& c : cases) {
    CommandLinePairs out;
    KUtilities::CommandLineReport report;
    KUtilities::ParseCommandLine("-", "--", c.first, false, out, &report);
    size_t index = 0, source = out.size();
    for (const auto& pair : out) {
      if (pair.first == "source") source = index;
      ++index;
    }
    ASSERT_LT(source, out.size()) << c.first;
    const auto& v = report.values[source];
    EXPECT_EQ(KUtilities::CutOfValue(c.first, {v.begin, v.end}, report.gaps), c.second) << "[" << c.first << "]";
  }
}

TEST(CutOfValue, WiderReachesWhatTheCutTouches) {
  const std::string text = "--source=//u:pa --x=ss@srv/x --target=/m";
  KUtilities::CommandLineSpan wider{0, 0};
  EXPECT_EQ(KUtilities::CutOfValue(text, {9, 15}, {}, &wider), KUtilities::ValueCut::kBlank);
  EXPECT_EQ(text.substr(wider.begin, wider.end - wider.begin), "//u:pa --x=ss@srv/x");
  const std::string skipped = "--source=//u:pa ss@srv/x";
  EXPECT_EQ(KUtilities::CutOfValue(skipped, {9, 15}, {{16, 24}}, &wider), KUtilities::ValueCut::kBlank);
  EXPECT_EQ(skipped.substr(wider.begin, wider.end - wider.begin), "//u:pa ss@srv/x");
}

TEST(TrimRight, BlanksOnly) {
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"a  ", "a"}, {"   ", ""}, {"", ""}, {"a\t", "a\t"}, {" a b ", " a b"}}) {
    std::string s = in;
    KUtilities::TrimRight(s);
    EXPECT_EQ(s, out);
  }
}

TEST(SuppressPasswordInCommand, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // URL passwords
      {"sync https://user:secret@host/path x", "sync https://user:XXX@host/path x"},
      {"https://user@host/path", "https://user@host/path"},
      {"https://host:8080/path", "https://host:8080/path"},
      {"a http://u:p@h/x b https://v:q@i/y", "a http://u:XXX@h/x b https://v:XXX@i/y"},
      {"https://u:p@ss:w@host/x", "https://u:XXX@host/x"},
      {"proxy http://u:secret@proxy:3128", "proxy http://u:XXX@proxy:3128"},
      {"http://host:80 --mail=a@b/c", "http://host:80 --mail=a@b/c"},
      {"https://:@host/", "https://:@host/"},
      // passwords holding what ends an address: masked whole
      {"--slave=http://u:pa/ss@127.0.0.1:1/x/", "--slave=http://u:XXX@127.0.0.1:1/x/"},
      {"--slave=\"http://u:a/b?c#d@e@h/x/\" --v", "--slave=\"http://u:XXX@h/x/\" --v"},
      {"--slave=\"http://u:two words@h/x/\" --v", "--slave=\"http://u:XXX@h/x/\" --v"},
      {"--slave=http:/u:pa/ss@h/x/", "--slave=http:/u:XXX@h/x/"},
      // option values: bare, "=", blanks, quotes, escapes
      {"-trustpass secret -v", "-trustpass XXX -v"},
      {"--trustpass=secret", "--trustpass=XXX"},
      {"--trustpass =  secret --x", "--trustpass =  XXX --x"},
      {"--trustpass=\"my secret\" -v", "--trustpass=XXX -v"},
      {"--master_password \"a`\"b c\" --x", "--master_password XXX --x"},
      {"--slave_password=ab` cd --x", "--slave_password=XXX --x"},
      {"--vsphereupass=\"open quote to the end", "--vsphereupass=XXX"},
      {"copy -trustpass 'x y' -v", "copy -trustpass XXX -v"},
      {"-trustpass='x \"y' z", "-trustpass=XXX z"},
      {"-trustpass 'open to the end", "-trustpass XXX"},
      {"-trustpass -secret", "-trustpass XXX"},
      {"--thpassword=a --thpassword=b", "--thpassword=XXX --thpassword=XXX"},
      {"--vmpassword p1 --vmcertspassword p2 --thsystemkey k --register u,pw,s",
       "--vmpassword XXX --vmcertspassword XXX --thsystemkey XXX --register XXX"},
      // inside another option's quoted value
      {"sh -c \"TovriHarbor_Sync --slave_password=abc --x\"", "sh -c \"TovriHarbor_Sync --slave_password=XXX --x\""},
      // no value, other names
      {"--trustpass", "--trustpass"},
      {"--trustpass=  ", "--trustpass=  "},
      {"--trustpassword=abc --tovriregister", "--trustpassword=abc --tovriregister"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.first;
    KUtilities::SuppressPasswordInCommand(text);
    EXPECT_EQ(text, c.second) << "input [" << c.first << "]";
  }
}

TEST(SuppressPasswordInCommand, EverySecretOptionIsMasked) {
  const std::vector<std::string>& names = KUtilities::SecretCommandOptions();
  for (const char* engine : {"slave_password", "master_password", "vsphereupass", "trustpass"})
    EXPECT_NE(std::find(names.begin(), names.end(), engine), names.end()) << engine;
  for (const std::string& name : names) {
    for (const std::string& form : {"-" + name + " hunter2", "--" + name + "=\"hunter 2\"", "--" + name + "=hun`ter2"}) {
      std::string text = "prog " + form + " --verbose";
      KUtilities::SuppressPasswordInCommand(text);
      EXPECT_EQ(text.find("hunter"), std::string::npos) << text;
      EXPECT_EQ(text.find("ter2"), std::string::npos) << text;
      EXPECT_NE(text.find("--verbose"), std::string::npos) << text;
    }
  }
}

// Each argument is one value: a blank or tab in it is not the end of a URL or
// of a secret option's value, as it is in a line.  A URL the reader reads
// exactly is shown as read, its path's "@" where it stands.
TEST(SuppressPasswordsInArguments, EachArgumentIsOneValue) {
  using Arguments = std::vector<std::string>;
  const std::vector<std::pair<Arguments, Arguments>> cases = {
      {{"prog", "-s", "http://u:pa ss@h/x/"}, {"prog", "-s", "http://u:XXX@h/x/"}},
      {{"--slave=http://u:pa ss@h/x/", "-v"}, {"--slave=http://u:XXX@h/x/", "-v"}},
      {{"--slave=http://u:pa\tss@h/x/"}, {"--slave=http://u:XXX@h/x/"}},
      {{"--foo=https://u:a/b c@h:1/x/"}, {"--foo=https://u:XXX@h:1/x/"}},
      {{"http://u:p%20w@h:1/a@b/"}, {"http://u:XXX@h:1/a@b/"}},
      {{"http://127.0.0.1:8/important/@127.0.0.1:8/x/"}, {"http://127.0.0.1:8/important/@127.0.0.1:8/x/"}},
      {{"/local/a:b@c", "mail a@b"}, {"/local/a:b@c", "mail a@b"}},
      // secret options: after "=", or the next argument, whole
      {{"--slave_password=sec ret", "-v"}, {"--slave_password=XXX", "-v"}},
      {{"--slave_password", "sec ret", "-v"}, {"--slave_password", "XXX", "-v"}},
      {{"-trustpass", "a b", "--master_password=x\ty"}, {"-trustpass", "XXX", "--master_password=XXX"}},
      {{"--trustpassword=abc", "value"}, {"--trustpassword=abc", "value"}},
      {{"--slave_password="}, {"--slave_password="}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    Arguments arguments = c.first;
    KUtilities::SuppressPasswordsInArguments(arguments);
    EXPECT_EQ(arguments, c.second) << "first [" << (c.first.empty() ? "" : c.first.front()) << "]";
  }
}

}  // namespace
