#include "zadazav/webdav/KWebDavPropNames.h"

#include "zadazav/item/KMetaData.h"

namespace kwebdav {

const char kDavNamespace[] = "DAV:";
const char kDavPrefix[] = "D";
const char kAttributesPrefix[] = "Y";
const char kMetadataV1Prefix[] = "K";
const char kNumberedPrefix[] = "ns";

}  // namespace kwebdav

const char sha1_hash_prop[] = "sha1_hash";

// Every record below is constant-initialised (addresses of constant arrays),
// so other static initialisers may use them.
const ne_propname KWebDavPropNames::_mUidPropName = {TOVRI_ATTRIBUTES_PROP_SPACE, "FileUID"};
const ne_propname KWebDavPropNames::_mGidPropName = {TOVRI_ATTRIBUTES_PROP_SPACE, "FileGID"};
const ne_propname KWebDavPropNames::_mMTimePropName = {TOVRI_ATTRIBUTES_PROP_SPACE, "FileMTime"};
const ne_propname KWebDavPropNames::_mCTimePropName = {TOVRI_ATTRIBUTES_PROP_SPACE, "FileCTime"};
const ne_propname KWebDavPropNames::_mModePropName = {TOVRI_ATTRIBUTES_PROP_SPACE, "FilePerms"};
const ne_propname KWebDavPropNames::_mSymlinkPropName = {TOVRI_ATTRIBUTES_PROP_SPACE, "FileSymlink"};
const ne_propname KWebDavPropNames::_mChildrenPropName = {TOVRI_ATTRIBUTES_PROP_SPACE, "Children"};
const ne_propname KWebDavPropNames::_mCurrentChangePropName = {TOVRI_ATTRIBUTES_PROP_SPACE, "CurrentChange"};
const ne_propname KWebDavPropNames::_mNextChangePropName = {TOVRI_ATTRIBUTES_PROP_SPACE, "NextChange"};
const ne_propname KWebDavPropNames::_mClientUsedPropName = {TOVRI_ATTRIBUTES_PROP_SPACE, "ClientUsed"};
const ne_propname KWebDavPropNames::_mReplacementMarkPropName = {TOVRI_ATTRIBUTES_PROP_SPACE, "ReplacementMark"};

const ne_propname KWebDavPropNames::_mSha1HashPropName = {TOVRI_APACHE_PROPS_SPACE, sha1_hash_prop};
const ne_propname KWebDavPropNames::_mUsedPropName = {TOVRI_APACHE_PROPS_SPACE, "used"};
const ne_propname KWebDavPropNames::_mINodePropName = {TOVRI_APACHE_PROPS_SPACE, "FileINode"};
const ne_propname KWebDavPropNames::_mNLinksPropName = {TOVRI_APACHE_PROPS_SPACE, "FileNLinks"};
const ne_propname KWebDavPropNames::_mLiveMTimePropName = {TOVRI_APACHE_PROPS_SPACE, "FileMTime"};
const ne_propname KWebDavPropNames::_mExecutablePropName = {TOVRI_APACHE_PROPS_SPACE, "executable"};
const ne_propname KWebDavPropNames::_mFileLinkPropName = {TOVRI_APACHE_PROPS_SPACE, "FileLink"};

const ne_propname KWebDavPropNames::_mResourceTypePropName = {kwebdav::kDavNamespace, "resourcetype"};
const ne_propname KWebDavPropNames::_mContentTypePropName = {kwebdav::kDavNamespace, "getcontenttype"};
const ne_propname KWebDavPropNames::_mContentLengthPropName = {kwebdav::kDavNamespace, "getcontentlength"};
const ne_propname KWebDavPropNames::_mCreationDatePropName = {kwebdav::kDavNamespace, "creationdate"};
const ne_propname KWebDavPropNames::_mETagPropName = {kwebdav::kDavNamespace, "getetag"};

const ne_propname KWebDavPropNames::_mPropfindTypeOnlyProps[] = {{kwebdav::kDavNamespace, "resourcetype"},
                                                                 {nullptr, nullptr}};
const ne_propname KWebDavPropNames::_mPropfindUsedProp[] = {{TOVRI_APACHE_PROPS_SPACE, "used"}, {nullptr, nullptr}};
const ne_propname KWebDavPropNames::_mPropfindHashUsedProps[] = {
    {TOVRI_APACHE_PROPS_SPACE, sha1_hash_prop}, {TOVRI_APACHE_PROPS_SPACE, "used"}, {nullptr, nullptr}};
