// Command lines held as one text: splitting them into (option, value) pairs,
// and masking the secrets in them before they are logged or shown.
//
// Syntax understood by the scanner:
//   - only the blank separates words; tabs are ordinary characters;
//   - a word that starts with the short prefix followed by letters gives one
//     option per letter (only the last can take a value); a word that starts
//     with the long prefix followed by a letter is one long option, its name
//     running to the next blank or "=";
//   - a value follows after "=" or after blanks, either bare (up to the next
//     blank; "`" makes the next character literal) or in double quotes (where
//     "`" escapes only the double quote and is kept before anything else);
//   - words in no option or value position are skipped; a caller that must
//     know whether a value is all that was written for it (a share's source
//     with its password) asks for the scan's report and CutOfValue, never
//     reads the text a second way.
#pragma once
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace KUtilities {

using CommandLinePairs = std::list<std::pair<std::string, std::string>>;

// text[begin, end) of a command line.
struct CommandLineSpan {
  std::string::size_type begin;
  std::string::size_type end;
};

// Where ParseCommandLine found what it took, and what it read but took into
// no pair as written: so that a caller can tell whether a value is all that
// was written for it, without reading the text a second way.
struct CommandLineReport {
  // text[begin, end): a bare value up to the blank or end that ends it, a
  // quoted one with both its quotes; an empty span where the option has no
  // value.
  struct Value {
    std::string::size_type begin;
    std::string::size_type end;
    bool quoted;
  };
  // One per pair the scan appended, in the same order.
  std::vector<Value> values;
  // The words the scan skipped or cut, each from where that text starts to
  // the blank or end that ends it: a word that is no option ("ss@srv"), a
  // letter group that met another character ("-ss@srv", whose first letter
  // it took), a name whose "=" ends the text, a quoted value that never
  // closes (from its option's first character), and text right after a
  // closing quote (the b of "a"b), which is read as another word though no
  // blank comes before it.
  std::vector<CommandLineSpan> gaps;
};

// Appends the options of `text` to `out`, in text order (never clears it).
// With `leadingValue`, whatever precedes the first option is the value of an
// option with an empty name (the program of a script command line). With a
// report, appends to it what the scan found where (it is not cleared
// either: a report read with a fresh list).
void ParseCommandLine(const std::string& shortPrefix, const std::string& longPrefix,
                      const std::string& text, bool leadingValue, CommandLinePairs& out,
                      CommandLineReport* report = nullptr);

// Why a value of a command line (text[value.begin, value.end)) may be only a
// piece of what was written for it, so that a password in it would be cut:
//   - kBlank: a gap (ParseCommandLine's report) begins right after it or
//     behind the blanks that follow it (--source=//u:pa ss@srv/share), or
//     the masking rule (KUrlMasking.h) reads the user information and
//     password of a URL or share across one of its ends (--source=//u:pa
//     --x=ss@srv/share);
//   - kQuote: as kBlank, where a double quote stands in the value or in what
//     is read with it (--source="//u:pa\"ss@srv/share": a backslash escapes
//     no quote);
//   - kWhole: none of these.
// `wider`, when given, becomes the span from the value's start to the end of
// what a cut touches (the gap; the user information and the rest of its
// word): the whole value as a masker reads it.
enum class ValueCut { kWhole, kBlank, kQuote };
ValueCut CutOfValue(const std::string& text, const CommandLineSpan& value, const std::vector<CommandLineSpan>& gaps,
                    CommandLineSpan* wider = nullptr);

// The names (without dashes) of every option in the system whose value is a
// secret: the engine's and helpers' password options and the command-line
// client's password and key options.  SuppressPasswordInCommand and
// SuppressPasswordsInArguments mask them all.
const std::vector<std::string>& SecretCommandOptions();

// Masks in place, for logging:
//   - the password of every URL with user information ("scheme://user:pw@host")
//     becomes "XXX", the URL's user information found by the one masking
//     rule (KUrlMasking.h: to the last "@" before the next blank, so a
//     password holding "/", "?", "#", "@" or ":" is masked whole);
//   - the whole value of every secret option, written "-name" or "--name",
//     with "=" or blanks before it, bare, escaped, double- or single-quoted
//     (as a shell script writes it), becomes "XXX" (quotes included).
void SuppressPasswordInCommand(std::string& text);

// Masks in place, for logging, the arguments of a program, each one word of
// its argv and so one value, blanks and all (never a line: a blank in an
// argument is not the end of a value):
//   - every URL password in an argument: an argument that is a web URL the
//     reader reads exactly by the reader's parts, any other by the one
//     masking rule over the whole argument (KWebUrl.h, WebUrlMasked);
//   - a secret option's value, the rest of "-name=VALUE" / "--name=VALUE" or
//     the whole argument after "-name" / "--name", becomes "XXX".
void SuppressPasswordsInArguments(std::vector<std::string>& arguments);

// Removes trailing blanks (" " only).
void TrimRight(std::string& text);

}  // namespace KUtilities
