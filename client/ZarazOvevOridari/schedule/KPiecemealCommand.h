// A task's command line held as an ordered list of named pieces, so that the
// code building it (job manager, task definitions), the parameter overrides
// (KParameterOverride.h) and the job runner can find, change, add and remove
// single options before the line is rendered. Reached by its callers as
// Kchedule::PiecemealCommand.
//
// A piece is (name, value, quote). An empty name is a bare value; the first
// piece of a task's command line is, by convention, a bare value holding the
// program. Names are normally stored without dashes; a name stored with its
// own leading dashes is rendered as it is. Every name comparison is exact and
// case-sensitive against the stored name.
//
// Rendering (PieceString, AsString, AsList):
//   - a one-character name takes the short prefix ("-" when empty), a longer
//     one the long prefix ("--" when empty); a name that begins with "-" takes
//     none and counts as long when at least two characters follow its dashes;
//   - a long piece joins its value with "=", a short one with a blank;
//   - quoting (AsString only): a quoted value is enclosed in double quotes,
//     unless it is longer than two characters and already enclosed in them;
//     an odd run of trailing backslashes gets one more before the closing
//     quote, so the quote is never escaped.
// The prefixes set here apply to parsing exactly as given (empty prefixes
// recognise no option); the "-" and "--" defaults apply to rendering only.
//
// A plain value type: no locking, no sharing; one owner at a time, copies go
// to other threads. Values may hold passwords: log a rendering only after
// KUtilities::SuppressPasswordInCommand.
#pragma once
#include <list>
#include <map>
#include <string>
#include <vector>

class KPiecemealCommand {
 public:
  struct Piece {
    Piece() : quote(false) {}
    Piece(const std::string& n, const std::string& v, bool q) : name(n), value(v), quote(q) {}
    bool operator==(const Piece& other) const {
      return name == other.name && value == other.value && quote == other.quote;
    }
    std::string name;
    std::string value;
    bool quote;
  };
  using Pieces = std::list<Piece>;

  KPiecemealCommand() = default;

  // ---- prefixes ----
  void SetPrefixes(const std::string& shortPrefix, const std::string& longPrefix);
  // Takes over the other line's prefixes only when both are non-empty.
  void SetPrefixes(const KPiecemealCommand& other);
  const std::string& ShortPrefix() const { return mShortPrefix; }
  const std::string& LongPrefix() const { return mLongPrefix; }

  // ---- adding and changing pieces ----
  void Append(const std::string& name, const std::string& value, bool quote);
  // Copies of the other line's pieces, in order; this line's prefixes stay.
  void Append(const KPiecemealCommand& other);
  // The first piece of the name takes the value (keeping its quote flag);
  // without one, the piece is appended.
  void AppendOrAlter(const std::string& name, const std::string& value, bool quote);
  // The n-th piece of the name (from 0) takes value and quote flag; false,
  // nothing changed, when there are not n + 1 such pieces.
  bool Replace(const std::string& name, size_t n, const std::string& value, bool quote);
  // Removes the first piece of the name, or all of them.
  void Omit(const std::string& name, bool all);
  // Parses command-line text with this line's prefixes (no leading value) and
  // appends one piece per option, quoted exactly when its value is non-empty.
  void AppendBatch(const std::string& text);
  // Configuration keys and values, in key order: a key recognised as
  // "zadazav_args" holds free command-line text (AppendBatch); any other
  // value is trimmed of blanks and, when enclosed in double quotes, appended
  // without them and quoted.
  void AppendBatch(const std::map<std::string, std::string>& settings);
  // Blank-separated words "NAME" or "NAME=VALUE" that begin with the long
  // prefix's first character (else the short prefix's, else "-"), each
  // through AppendOrAlter with its dashes kept; other text is skipped.
  void AppendSimpleBatch(const std::string& text);

  // ---- queries ----
  // The value of the first piece of the name; empty when there is none.
  void ValueOfParameter(const std::string& name, std::string& value) const;
  // The values of every piece of the name, in order.
  void ValueOfParameter(const std::string& name, std::list<std::string>& values) const;
  bool Empty() const { return mPieces.empty(); }
  const Pieces& AllPieces() const { return mPieces; }
  // Whether a configuration key names `flag`: its last occurrence in `name`
  // stands at the start, or right behind exactly the long prefix.
  bool RecogniseFlag(const std::string& name, const std::string& flag) const;

  // ---- rendering ----
  // One piece, with quoting allowed or not.
  void PieceString(const Piece& piece, bool quote, std::string& out) const;
  // Every non-empty piece rendering, joined by one blank.
  void AsString(std::string& out) const;
  // joined: every piece after the first (the program) as one element, never
  //   quoted ("--name=value", "-n value", "--flag");
  // not joined: every piece, the prefixed name and the value as separate
  //   elements (each only when non-empty), never quoted.
  void AsList(std::list<std::string>& out, bool joined) const;
  void AsList(std::vector<std::string>& out, bool joined) const;

  bool operator==(const KPiecemealCommand& other) const {
    return mShortPrefix == other.mShortPrefix && mLongPrefix == other.mLongPrefix &&
           mPieces == other.mPieces;
  }

 private:
  // The name as written (prefix chosen as above) and whether it is long.
  void RenderName(const std::string& name, std::string& out, bool& isLong) const;

  std::string mShortPrefix;
  std::string mLongPrefix;
  Pieces mPieces;
};
