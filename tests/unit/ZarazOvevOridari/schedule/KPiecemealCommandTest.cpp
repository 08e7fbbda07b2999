// The piecemeal command line: rendering as one string and as the two list
// forms (prefixes, dashes in names, quoting and trailing backslashes), the
// editing operations, and parsing from text, from configuration settings and
// from the simple NAME=VALUE form.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "ZarazOvevOridari/schedule/Kchedule.h"

namespace {

using Line = Kchedule::PiecemealCommand;
using Piece = Line::Piece;
using Strings = std::vector<std::string>;

Line Dashed(std::initializer_list<Piece> pieces) {
  Line line;
  line.SetPrefixes("-", "--");
  for (const auto& piece : pieces) line.Append(piece.name, piece.value, piece.quote);
  return line;
}

std::string AsString(const Line& line) {
  std::string out = "stale";
  line.AsString(out);
  return out;
}

Strings AsList(const Line& line, bool joined) {
  Strings out{"stale"};
  line.AsList(out, joined);
  return out;
}

std::vector<Piece> PiecesOf(const Line& line) {
  return std::vector<Piece>(line.AllPieces().begin(), line.AllPieces().end());
}

TEST(PiecemealCommand, RendersTheProgramFlagsShortAndLongOptions) {
  const Line line = Dashed({{"", "/opt/prog", false}, {"v", "", false}, {"x", "5", false}, {"size", "10", false}});
  EXPECT_EQ(AsString(line), "/opt/prog -v -x 5 --size=10");
  EXPECT_EQ(AsList(line, true), (Strings{"-v", "-x 5", "--size=10"}));
  EXPECT_EQ(AsList(line, false), (Strings{"/opt/prog", "-v", "-x", "5", "--size", "10"}));
}

TEST(PiecemealCommand, PieceRenderingTable) {
  struct Case {
    Piece piece;
    const char* shortPrefix;
    const char* longPrefix;
    const char* quoted;    // AsString form
    const char* unquoted;  // joined-list form
  } cases[] = {
      {{"-xy", "1", false}, "-", "--", "-xy=1", "-xy=1"},       // own dashes, long
      {{"--x", "2", false}, "-", "--", "--x 2", "--x 2"},       // own dashes, short
      {{"---", "3", false}, "-", "--", "--- 3", "--- 3"},       // dashes only: short
      {{"-", "", false}, "-", "--", "-", "-"},
      {{"v", "", true}, "", "", "-v", "-v"},                    // empty prefixes render as - and --
      {{"size", "9", false}, "", "", "--size=9", "--size=9"},
      {{"v", "1", false}, "+", "++", "+v 1", "+v 1"},
      {{"size", "9", false}, "+", "++", "++size=9", "++size=9"},
      {{"", "bare", true}, "-", "--", "\"bare\"", "bare"},
      {{"p", "a b", true}, "-", "--", "-p \"a b\"", "-p a b"},
      {{"path", "C:\\dir\\", true}, "-", "--", "--path=\"C:\\dir\\\\\"", "--path=C:\\dir\\"},
      {{"path", "dir\\\\", true}, "-", "--", "--path=\"dir\\\\\"", "--path=dir\\\\"},
      {{"path", "\\", true}, "-", "--", "--path=\"\\\\\"", "--path=\\"},
      {{"path", "\"x y\"", true}, "-", "--", "--path=\"x y\"", "--path=\"x y\""},  // already quoted
      {{"path", "\"\"", true}, "-", "--", "--path=\"\"\"\"", "--path=\"\""},       // two quotes: quoted again
      {{"path", "in\"side", true}, "-", "--", "--path=\"in\"side\"", "--path=in\"side"},
      {{"path", "a b", false}, "-", "--", "--path=a b", "--path=a b"},
  };
  for (const auto& c : cases) {
    Line line;
    line.SetPrefixes(c.shortPrefix, c.longPrefix);
    line.Append("", "prog", false);
    line.Append(c.piece.name, c.piece.value, c.piece.quote);
    std::string out;
    line.PieceString(c.piece, true, out);
    EXPECT_EQ(out, c.quoted) << c.piece.name << "|" << c.piece.value;
    line.PieceString(c.piece, false, out);
    EXPECT_EQ(out, c.unquoted) << c.piece.name << "|" << c.piece.value;
    EXPECT_EQ(AsList(line, true), (Strings{c.unquoted}));
  }
}

TEST(PiecemealCommand, EmptyPiecesLeaveNoTraceAndListsIgnoreQuoting) {
  const Line line = Dashed({{"", "prog", false}, {"", "", true}, {"name", "a b", true}, {"", "", false}, {"f", "", true}});
  EXPECT_EQ(AsString(line), "prog --name=\"a b\" -f");
  EXPECT_EQ(AsList(line, true), (Strings{"--name=a b", "-f"}));
  EXPECT_EQ(AsList(line, false), (Strings{"prog", "--name", "a b", "-f"}));

  // The joined form drops the first piece even when it has a name; the separate form keeps it.
  const Line named = Dashed({{"first", "1", false}, {"second", "2", false}});
  EXPECT_EQ(AsList(named, true), (Strings{"--second=2"}));
  EXPECT_EQ(AsList(named, false), (Strings{"--first", "1", "--second", "2"}));
}

TEST(PiecemealCommand, EditingOperations) {
  Line line = Dashed({{"", "prog", false}, {"a", "1", true}, {"b", "2", false}, {"a", "3", false}});

  EXPECT_TRUE(line.Replace("a", 1, "30", true));
  EXPECT_FALSE(line.Replace("a", 2, "x", false));  // only two pieces named a
  EXPECT_FALSE(line.Replace("-a", 0, "x", false));  // names compare as stored
  line.AppendOrAlter("a", "10", false);              // first a only, its quote flag stays
  line.AppendOrAlter("c", "4", true);
  EXPECT_EQ(PiecesOf(line), (std::vector<Piece>{
                                {"", "prog", false}, {"a", "10", true}, {"b", "2", false}, {"a", "30", true}, {"c", "4", true}}));

  std::string value = "stale";
  line.ValueOfParameter("a", value);
  EXPECT_EQ(value, "10");
  line.ValueOfParameter("missing", value);
  EXPECT_EQ(value, "");
  std::list<std::string> values{"stale"};
  line.ValueOfParameter("a", values);
  EXPECT_EQ(values, (std::list<std::string>{"10", "30"}));

  line.Omit("a", false);
  line.ValueOfParameter("a", values);
  EXPECT_EQ(values, (std::list<std::string>{"30"}));
  line.Append("a", "5", false);
  line.Omit("a", true);
  line.ValueOfParameter("a", values);
  EXPECT_TRUE(values.empty());
  line.Omit("nothing", true);

  line.Append(line);  // appending a line to itself doubles it once
  EXPECT_EQ(AsString(line), "prog -b 2 -c \"4\" prog -b 2 -c \"4\"");
}

TEST(PiecemealCommand, PrefixesAreTakenOverOnlyInPairs) {
  Line line = Dashed({});
  Line other;
  other.SetPrefixes("/", "");
  line.SetPrefixes(other);
  EXPECT_EQ(line.ShortPrefix(), "-");
  EXPECT_EQ(line.LongPrefix(), "--");
  other.SetPrefixes("/", "//");
  line.SetPrefixes(other);
  EXPECT_EQ(line.ShortPrefix(), "/");
  EXPECT_EQ(line.LongPrefix(), "//");

  // Appending another line copies its pieces, not its prefixes.
  Line source;
  source.SetPrefixes("+", "++");
  source.Append("k", "v", false);
  Line target = Dashed({});
  target.Append(source);
  EXPECT_EQ(AsString(target), "-k v");
}

TEST(PiecemealCommand, AppendBatchParsesWithTheLinePrefixes) {
  Line line = Dashed({});
  line.AppendBatch("--a 1 -bc --d=\"x y\" --e");
  EXPECT_EQ(PiecesOf(line), (std::vector<Piece>{
                                {"a", "1", true}, {"b", "", false}, {"c", "", false}, {"d", "x y", true}, {"e", "", false}}));

  Line bare;  // empty prefixes recognise no option
  bare.AppendBatch("--a 1 -b");
  EXPECT_TRUE(bare.Empty());
}

TEST(PiecemealCommand, AppendBatchFromSettings) {
  Line line = Dashed({});
  line.AppendBatch(std::map<std::string, std::string>{
      {"zadazav_args", "--k v"},
      {"--zadazav_args", "--m n"},
      {"xzadazav_args", "--not parsed"},
      {"quoted", "  \"y\""},
      {"plain", " z "},
      {"lonequote", "\""},
  });
  EXPECT_EQ(PiecesOf(line), (std::vector<Piece>{{"m", "n", true},
                                                 {"lonequote", "\"", false},
                                                 {"plain", "z", false},
                                                 {"quoted", "y", true},
                                                 {"xzadazav_args", "--not parsed", false},
                                                 {"k", "v", true}}));
}

TEST(PiecemealCommand, RecogniseFlagTable) {
  struct Case { const char* longPrefix; const char* name; bool recognised; } cases[] = {
      {"--", "zadazav_args", true},
      {"--", "zadazav_args_extra", true},  // a key that begins with the flag
      {"--", "--zadazav_args", true},
      {"--", "-zadazav_args", false},
      {"--", "x--zadazav_args", false},
      {"--", "zadazav", false},
      {"", "--zadazav_args", true},  // an empty long prefix reads as "--"
      {"//", "//zadazav_args", true},
      {"//", "--zadazav_args", false},
  };
  for (const auto& c : cases) {
    Line line;
    line.SetPrefixes("-", c.longPrefix);
    EXPECT_EQ(line.RecogniseFlag(c.name, "zadazav_args"), c.recognised) << c.longPrefix << " " << c.name;
  }
}

TEST(PiecemealCommand, AppendSimpleBatchKeepsDashesAndAltersExistingNames) {
  Line line = Dashed({{"--b", "old", true}});
  line.AppendSimpleBatch("--a=1 --b --c=x-y skipped --d");
  EXPECT_EQ(PiecesOf(line), (std::vector<Piece>{
                                {"--b", "", true}, {"--a", "1", false}, {"--c", "x-y", false}, {"--d", "", false}}));

  Line plus;
  plus.SetPrefixes("", "+");
  plus.AppendSimpleBatch("+k=v -x");
  EXPECT_EQ(PiecesOf(plus), (std::vector<Piece>{{"+k", "v", false}}));
}

}  // namespace
