/*
 * Builds and fires notices in two steps: the dictionary is asked whether the code is of the kind
 * wanted, and only then is an event filled and fired. The variant forms share _VariantCode for the
 * first step, and every form goes through Fill, so the session is the one active on the thread
 * that builds the event, not on one that fires it later.
 */
#include "KCommandFramework/events/KNotice.h"

#include "KCommandFramework/events/KEventDictionary.h"
#include "KCommandFramework/session/KSessionManager.h"

namespace {

void Fill(KEvent& event, long long code, const KNoticeOrigin& origin, const KNotice::Fields& fields) {
  event.Init(code, origin.mComponent, KSessionManager::_GetActiveSessionId(), origin.mEngineeringOnly,
             origin.mSourceFile ? origin.mSourceFile : "", origin.mSourceLine);
  event.mFields.insert(event.mFields.end(), fields.begin(), fields.end());
}

}  // namespace

long long KNotice::_VariantCode(long long base, KTranslationType type, long long number) {
  if (!KEventDictionary::_GetInstance()->IsNoticeVariant(base)) return -1;
  // With KTranslationNone, base 5000 and number 43 give 5043, while number 1200 is outside 0 to
  // 999 and gives 5001.
  return base + KTranslationDictionary::_TranslateToKErrorCode(base, type, number);
}

bool KNotice::_FireVariant(long long base, KTranslationType type, long long number, const KNoticeOrigin& origin,
                           const Fields& fields) {
  const long long code = _VariantCode(base, type, number);
  if (code < 0) return false;
  KEvent event;
  Fill(event, code, origin, fields);
  event.Fire();
  return true;
}

std::shared_ptr<KEvent> KNotice::_BuildVariant(long long base, KTranslationType type, long long number,
                                               const KNoticeOrigin& origin, const Fields& fields) {
  std::shared_ptr<KEvent> event = std::make_shared<KEvent>();
  const long long code = _VariantCode(base, type, number);
  // For an unknown family the event stays as constructed, which _FireAsEngineering then turns away
  // through IsValid.
  if (code >= 0) Fill(*event, code, origin, fields);
  return event;
}

std::shared_ptr<KEvent> KNotice::_CarryVariant(long long base, KTranslationType type, long long number,
                                               const KNoticeOrigin& origin, const Fields& fields) {
  std::shared_ptr<KEvent> event = _BuildVariant(base, type, number, origin, fields);
  _FireAsEngineering(*event);
  return event;
}

bool KNotice::_FireAsEngineering(KEvent& event) {
  if (!event.IsValid()) return false;
  // The caller keeps this same event and may fire it again, so its own flag has to come back after
  // the forced one.
  const bool own = event.mEngineeringOnly;
  event.mEngineeringOnly = true;
  event.Fire();
  event.mEngineeringOnly = own;
  return true;
}

bool KNotice::_Fire(long long code, const KNoticeOrigin& origin, Fields&& fields) {
  if (!KEventDictionary::_GetInstance()->IsNotice(code)) return false;
  KEvent event;
  // Fill gets an empty list and the caller's vector is moved in afterwards, so no field is copied.
  Fill(event, code, origin, {});
  event.mFields = std::move(fields);
  event.Fire();
  return true;
}

bool KNotice::_Fire(long long code, const KNoticeOrigin& origin, const Fields& fields) {
  if (!KEventDictionary::_GetInstance()->IsNotice(code)) return false;
  KEvent event;
  Fill(event, code, origin, fields);
  event.Fire();
  return true;
}
