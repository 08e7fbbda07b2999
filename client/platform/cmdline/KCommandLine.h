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
//   - words in no option or value position are skipped.
#pragma once
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace KUtilities {

using CommandLinePairs = std::list<std::pair<std::string, std::string>>;

// Appends the options of `text` to `out`, in text order (never clears it).
// With `leadingValue`, whatever precedes the first option is the value of an
// option with an empty name (the program of a script command line).
void ParseCommandLine(const std::string& shortPrefix, const std::string& longPrefix,
                      const std::string& text, bool leadingValue, CommandLinePairs& out);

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
