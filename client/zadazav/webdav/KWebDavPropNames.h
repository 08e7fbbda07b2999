// The WebDAV property vocabulary of the back end: the prefixes that written
// property updates give the fixed namespaces, and every property name that
// the back end reads or writes, as neon property-name records.  The
// namespace URIs themselves are spelt once, in zadazav/item/KMetaData.cpp.
//
//   attributes (side-car, written by the client with PROPPATCH, prefix "Y"):
//     FileUID FileGID FilePerms FileMTime FileCTime FileSymlink Children
//     CurrentChange NextChange ClientUsed; and ReplacementMark, the mark a
//     replacement gives its temporary (never an attribute of the file)
//   Apache mod_dav's live properties (never written): sha1_hash used
//     FileINode FileNLinks FileMTime executable FileLink
//   DAV: (prefix "D"): resourcetype getcontenttype getcontentlength
//     creationdate, and displayname carried as metadata of "dav"
//   first-version metadata: prefix "K"; every other metadata namespace gets
//     "ns" and a number per document.
//
// Callers: the PROPFIND request (the lists), the entry handling and the typed
// readers (the names), the PROPPATCH builder (the prefixes).
// Threading: constants only, complete before main().
#pragma once
#include <neon/ne_props.h>

namespace kwebdav {

extern const char kDavNamespace[];  // "DAV:"

// Prefixes in written property updates.
extern const char kDavPrefix[];         // "D"
extern const char kAttributesPrefix[];  // "Y"
extern const char kMetadataV1Prefix[];  // "K"
extern const char kNumberedPrefix[];    // "ns", followed by a number

}  // namespace kwebdav

struct KWebDavPropNames {
  // side-car attributes
  static const ne_propname _mUidPropName;
  static const ne_propname _mGidPropName;
  static const ne_propname _mMTimePropName;
  static const ne_propname _mCTimePropName;
  static const ne_propname _mModePropName;
  static const ne_propname _mSymlinkPropName;
  static const ne_propname _mChildrenPropName;
  static const ne_propname _mCurrentChangePropName;
  static const ne_propname _mNextChangePropName;
  static const ne_propname _mClientUsedPropName;
  static const ne_propname _mReplacementMarkPropName;

  // the server's live properties
  static const ne_propname _mSha1HashPropName;  // its name alone: sha1_hash_prop
  static const ne_propname _mUsedPropName;
  static const ne_propname _mINodePropName;
  static const ne_propname _mNLinksPropName;
  static const ne_propname _mLiveMTimePropName;
  static const ne_propname _mExecutablePropName;
  static const ne_propname _mFileLinkPropName;

  // DAV:
  static const ne_propname _mResourceTypePropName;
  static const ne_propname _mContentTypePropName;
  static const ne_propname _mContentLengthPropName;
  static const ne_propname _mCreationDatePropName;
  static const ne_propname _mETagPropName;

  // PROPFIND property lists, each ended by {nullptr, nullptr}: the resource
  // type alone; "used"; "sha1_hash" and "used".
  static const ne_propname _mPropfindTypeOnlyProps[];
  static const ne_propname _mPropfindUsedProp[];
  static const ne_propname _mPropfindHashUsedProps[];
};

extern const char sha1_hash_prop[];  // "sha1_hash"
