// The one way code raises a notice. Callers name the notice (a plain notice
// code, or a notice family's base code plus the foreign number whose
// translation picks the member), say where it comes from (KNoticeOrigin) and
// give the extra fields in order; the helper checks the event dictionary,
// builds the event with the calling thread's active session and fires it:
//
//   KNotice::_FireVariant(kBadGlobNotice, KTranslationNone, 43,
//                         KNoticeOrigin(gComponent, KEVENT_FILE, __LINE__, true),
//                         {name, regex, glob});
//
// Nothing is built or fired for a code the dictionary does not declare as
// the kind asked for (a family for the variant forms, a notice for _Fire):
// the answer is then false, or an empty and invalid event. Results of file
// operations that carry their failure event on use _CarryVariant (or
// _BuildVariant and _FireAsEngineering when they need the event first).
//
// Threading: any thread; firing runs the command modules on the calling
// thread, as KEvent::Fire does. Secrets: the fields are shown to users and
// written to logs; never pass a password or key.
#pragma once
#include <memory>
#include <vector>

#include "KCommandFramework/events/KEvent.h"
#include "KCommandFramework/events/KTranslationDictionary.h"

// Where a notice comes from: the component it is logged under, the source
// position its report shows (some callers keep a fixed source name there, so
// the text is taken as given), and whether only engineering logs show it.
struct KNoticeOrigin {
  KNoticeOrigin(short component, const char* sourceFile, int sourceLine, bool engineeringOnly = false)
      : mComponent(component), mSourceFile(sourceFile), mSourceLine(sourceLine), mEngineeringOnly(engineeringOnly) {}

  short mComponent;
  const char* mSourceFile;
  int mSourceLine;
  bool mEngineeringOnly;
};

class KNotice {
 public:
  // The extra fields, in order (texts convert implicitly).
  using Fields = std::vector<KEvent::Field>;

  // The member of family `base` for the foreign `number`: base plus the
  // offset its translation of `type` gives; -1 when the dictionary does not
  // declare `base` a notice family.
  static long long _VariantCode(long long base, KTranslationType type, long long number);

  // Builds and fires the member of family `base` for `number`; false, and
  // nothing fired, when the family is unknown.
  static bool _FireVariant(long long base, KTranslationType type, long long number, const KNoticeOrigin& origin,
                           const Fields& fields);

  // The same event, built but not fired. Never null: empty and invalid when
  // the family is unknown.
  static std::shared_ptr<KEvent> _BuildVariant(long long base, KTranslationType type, long long number,
                                               const KNoticeOrigin& origin, const Fields& fields);

  // For a result that carries its failure event on: builds the member, fires
  // it once as an engineering-only line (the log of the failure as it
  // happens) and hands it back with the origin's engineering flag, for the
  // caller to raise when it reports the failure. Never null: empty and
  // invalid, nothing fired, when the family is unknown.
  static std::shared_ptr<KEvent> _CarryVariant(long long base, KTranslationType type, long long number,
                                               const KNoticeOrigin& origin, const Fields& fields);

  // Fires a valid event once with the engineering-only flag set, then gives
  // it back its own flag; false (nothing fired) for an invalid event.
  static bool _FireAsEngineering(KEvent& event);

  // Builds and fires the plain notice `code` (no translation); false, and
  // nothing fired, when the dictionary does not declare it a notice.
  static bool _Fire(long long code, const KNoticeOrigin& origin, const Fields& fields);
  // The same, taking the fields over (a braced list of fields picks this one).
  static bool _Fire(long long code, const KNoticeOrigin& origin, Fields&& fields);
};
