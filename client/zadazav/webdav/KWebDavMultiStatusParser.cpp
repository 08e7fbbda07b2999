#include "zadazav/webdav/KWebDavMultiStatusParser.h"

#include <cstring>

#include <neon/ne_alloc.h>
#include <neon/ne_utils.h>
#include <neon/ne_xml.h>

namespace {

const char kDav[] = "DAV:";

bool IsDav(const char* nspace, const char* name, const char* expected) {
  return std::strcmp(nspace, kDav) == 0 && std::strcmp(name, expected) == 0;
}

// "HTTP/1.1 200 OK" -> code and reason; code 0 when the line cannot be read.
KWebDavPropResultSet::Status ReadStatusLine(const std::string& line) {
  KWebDavPropResultSet::Status status;
  // neon wants the line alone: trim the white space the document put around it.
  const std::string::size_type begin = line.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return status;
  const std::string::size_type end = line.find_last_not_of(" \t\r\n");
  const std::string trimmed = line.substr(begin, end - begin + 1);
  ne_status parsed = {};
  if (ne_parse_statusline(trimmed.c_str(), &parsed) == 0) {
    status.mCode = parsed.code;
    if (parsed.reason_phrase) status.mReason = parsed.reason_phrase;
  }
  if (parsed.reason_phrase) ne_free(parsed.reason_phrase);
  return status;
}

}  // namespace

KWebDavMultiStatusParser::KWebDavMultiStatusParser(EntryCallback callback)
    : mCallback(std::move(callback)),
      mXml(ne_xml_create()),
      mTarget(nullptr),
      mEntryBytes(0),
      mPropStatFirst(0),
      mHrefSeen(false),
      mFailed(false),
      mComplete(false),
      mEntryCount(0),
      mMaxEntries(0),
      mProlog(PROLOG_TEXT),
      mPrologLast{0, 0} {
  ne_xml_push_handler(mXml, &_StartElement, &_CharacterData, &_EndElement, this);
  mStack.reserve(kMaxDepth + 1);
}

KWebDavMultiStatusParser::~KWebDavMultiStatusParser() { ne_xml_destroy(mXml); }

void KWebDavMultiStatusParser::SetMaxEntries(uint64_t max, std::string refusal) {
  mMaxEntries = max;
  mRefusal = std::move(refusal);
}

int KWebDavMultiStatusParser::_BlockReader(void* parser, const char* data, size_t length) {
  return static_cast<KWebDavMultiStatusParser*>(parser)->Parse(data, length);
}

int KWebDavMultiStatusParser::Parse(const char* data, size_t length) {
  if (mFailed) return 1;
  if (mComplete) return length == 0 ? 0 : Fail("data after the end of the body");
  if (length > 0 && mProlog != PROLOG_DONE && !ScanProlog(data, length)) return 1;
  const int result = ne_xml_parse(mXml, length == 0 ? "" : data, length);
  if (mFailed) return 1;
  if (result != 0 || ne_xml_failed(mXml)) return Fail(ne_xml_get_error(mXml));
  if (length == 0) {
    if (!mStack.empty()) return Fail("the body ended inside an element");
    mComplete = true;
  }
  return 0;
}

int KWebDavMultiStatusParser::Fail(const std::string& why) {
  if (!mFailed) {
    mFailed = true;
    mError = why;
    ne_xml_set_error(mXml, why.c_str());
  }
  return 1;
}

bool KWebDavMultiStatusParser::ScanProlog(const char* data, size_t length) {
  for (size_t i = 0; i < length && mProlog != PROLOG_DONE; ++i) {
    const char c = data[i];
    // A wide encoding (UTF-16 or UTF-32) would hide its markup from this scan.
    if (c == '\0') {
      Fail("only answers in an 8-bit encoding are read");
      return false;
    }
    switch (mProlog) {
      case PROLOG_TEXT:
        if (c == '<') mProlog = PROLOG_LT;
        break;
      case PROLOG_LT:
        if (c == '?') {
          mProlog = PROLOG_PI;
        } else if (c == '!') {
          mProlog = PROLOG_BANG;
        } else {
          mProlog = PROLOG_DONE;  // the root element begins
        }
        break;
      case PROLOG_PI:
        if (c == '>' && mPrologLast[1] == '?') mProlog = PROLOG_TEXT;
        break;
      case PROLOG_BANG:
        if (c != '-') {
          Fail("a document type declaration is not accepted");
          return false;
        }
        mProlog = PROLOG_BANG_DASH;
        break;
      case PROLOG_BANG_DASH:
        if (c != '-') {
          Fail("a document type declaration is not accepted");
          return false;
        }
        // The opening dashes do not count towards the closing "-->".
        mProlog = PROLOG_COMMENT;
        mPrologLast[0] = mPrologLast[1] = 0;
        continue;
      case PROLOG_COMMENT:
        if (c == '>' && mPrologLast[0] == '-' && mPrologLast[1] == '-') mProlog = PROLOG_TEXT;
        break;
      case PROLOG_DONE:
        break;
    }
    mPrologLast[0] = mPrologLast[1];
    mPrologLast[1] = c;
  }
  return true;
}

int KWebDavMultiStatusParser::_StartElement(void* self, int parent, const char* nspace, const char* name,
                                            const char** atts) {
  return static_cast<KWebDavMultiStatusParser*>(self)->StartElement(parent, nspace ? nspace : "", name);
}

int KWebDavMultiStatusParser::_CharacterData(void* self, int state, const char* data, size_t length) {
  return static_cast<KWebDavMultiStatusParser*>(self)->CharacterData(state, data, length);
}

int KWebDavMultiStatusParser::_EndElement(void* self, int state, const char* nspace, const char* name) {
  return static_cast<KWebDavMultiStatusParser*>(self)->EndElement(state, name);
}

bool KWebDavMultiStatusParser::Collect(std::string* text, const char* data, size_t length) {
  if (text->size() + length > kMaxValueBytes) {
    Fail("a text of the answer is longer than " + std::to_string(kMaxValueBytes) + " bytes");
    return false;
  }
  mEntryBytes += length;
  if (mEntryBytes > kMaxEntryBytes) {
    Fail("an entry of the answer is larger than " + std::to_string(kMaxEntryBytes) + " bytes");
    return false;
  }
  text->append(data, length);
  return true;
}

int KWebDavMultiStatusParser::StartElement(int parent, const char* nspace, const char* name) {
  if (mFailed) return NE_XML_ABORT;
  if (static_cast<int>(mStack.size()) >= kMaxDepth) {
    Fail("the answer nests deeper than " + std::to_string(kMaxDepth) + " elements");
    return NE_XML_ABORT;
  }
  const int outer = mStack.empty() ? 0 : mStack.back();
  int kind = KIND_OTHER;
  mTarget = nullptr;
  switch (outer) {
    case 0:
      if (!IsDav(nspace, name, "multistatus")) {
        Fail("the answer is not a multi-status body");
        return NE_XML_ABORT;
      }
      kind = KIND_MULTISTATUS;
      break;
    case KIND_MULTISTATUS:
      if (IsDav(nspace, name, "response")) {
        if (mMaxEntries != 0 && mEntryCount >= mMaxEntries) {
          Fail(mRefusal);
          return NE_XML_ABORT;
        }
        kind = KIND_RESPONSE;
        mEntry.Clear();
        mEntryBytes = 0;
        mHrefSeen = false;
      }
      break;
    case KIND_RESPONSE:
      if (IsDav(nspace, name, "href") && !mHrefSeen) {
        kind = KIND_HREF;
        mHrefSeen = true;
        mTarget = &mEntry.mHref;
      } else if (IsDav(nspace, name, "status")) {
        kind = KIND_STATUS;
        mText.clear();
        mTarget = &mText;
      } else if (IsDav(nspace, name, "responsedescription")) {
        kind = KIND_DESCRIPTION;
        mEntry.mHasDescription = true;
        mEntry.mDescription.clear();
        mTarget = &mEntry.mDescription;
      } else if (IsDav(nspace, name, "propstat")) {
        kind = KIND_PROPSTAT;
        mPropStatFirst = mEntry.mProperties.size();
        mEntry.mPropStats.emplace_back();
      }
      break;
    case KIND_PROPSTAT:
      if (IsDav(nspace, name, "prop")) {
        kind = KIND_PROP;
      } else if (IsDav(nspace, name, "status")) {
        kind = KIND_PROPSTAT_STATUS;
        mText.clear();
        mTarget = &mText;
      } else if (IsDav(nspace, name, "responsedescription")) {
        kind = KIND_PROPSTAT_DESCRIPTION;
        mEntry.mPropStats.back().mDescription.clear();
        mTarget = &mEntry.mPropStats.back().mDescription;
      }
      break;
    case KIND_PROP: {
      kind = KIND_PROPERTY;
      mEntry.mProperties.emplace_back();
      KWebDavPropResultSet::Property& property = mEntry.mProperties.back();
      property.mNamespace = nspace;
      property.mName = name;
      property.mStatusIndex = mEntry.mPropStats.size() - 1;
      // Names count towards the entry's size too.
      mEntryBytes += property.mNamespace.size() + property.mName.size() + sizeof(property);
      if (mEntryBytes > kMaxEntryBytes) {
        Fail("an entry of the answer is larger than " + std::to_string(kMaxEntryBytes) + " bytes");
        return NE_XML_ABORT;
      }
      mTarget = &property.mValue;
      break;
    }
    case KIND_PROPERTY:
    case KIND_PROPERTY_CHILD: {
      // A property's child elements are written out by name.
      kind = KIND_PROPERTY_CHILD;
      std::string* value = &mEntry.mProperties.back().mValue;
      const size_t nameLength = std::strlen(name);
      if (!Collect(value, "<", 1) || !Collect(value, name, nameLength) || !Collect(value, ">", 1))
        return NE_XML_ABORT;
      mTarget = value;
      break;
    }
    default:
      break;
  }
  mStack.push_back(kind);
  return kind;
}

int KWebDavMultiStatusParser::CharacterData(int state, const char* data, size_t length) {
  if (mFailed) return 1;
  if (!mTarget) return 0;
  return Collect(mTarget, data, length) ? 0 : 1;
}

void KWebDavMultiStatusParser::EndPropStat() {
  // Only a property of a successful property status has a value.
  const KWebDavPropResultSet::Status& status = mEntry.mPropStats.back();
  const bool success = status.mCode >= 200 && status.mCode < 300;
  for (size_t i = mPropStatFirst; i < mEntry.mProperties.size(); ++i) {
    KWebDavPropResultSet::Property& property = mEntry.mProperties[i];
    property.mHasValue = success;
    if (!success) std::string().swap(property.mValue);
  }
}

int KWebDavMultiStatusParser::EndElement(int state, const char* name) {
  if (mFailed) return 1;
  if (mStack.empty()) return Fail("unbalanced end of an element");
  const int kind = mStack.back();
  mStack.pop_back();
  const int outer = mStack.empty() ? 0 : mStack.back();
  switch (kind) {
    case KIND_RESPONSE:
      ++mEntryCount;
      if (mCallback) mCallback(mEntry);
      mEntry.Clear();
      break;
    case KIND_STATUS:
      mEntry.mStatus = ReadStatusLine(mText);
      break;
    case KIND_PROPSTAT_STATUS: {
      // The description may come before the status line.
      const KWebDavPropResultSet::Status line = ReadStatusLine(mText);
      mEntry.mPropStats.back().mCode = line.mCode;
      mEntry.mPropStats.back().mReason = line.mReason;
      break;
    }
    case KIND_PROPSTAT:
      EndPropStat();
      break;
    case KIND_PROPERTY_CHILD: {
      std::string* value = &mEntry.mProperties.back().mValue;
      if (!Collect(value, "</", 2) || !Collect(value, name, std::strlen(name)) || !Collect(value, ">", 1)) return 1;
      break;
    }
    default:
      break;
  }
  // Character data after a child element belongs to the element around it.
  mTarget = nullptr;
  if (outer == KIND_PROPERTY || outer == KIND_PROPERTY_CHILD) mTarget = &mEntry.mProperties.back().mValue;
  return 0;
}
