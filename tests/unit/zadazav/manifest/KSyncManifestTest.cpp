// Manifest modes, resume settings and file names; the manifest header and
// trailer values, their text form and the check that ties a manifest to its
// slave.
#include <cerrno>
#include <map>
#include <set>
#include <string>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "zadazav/manifest/KSyncManifest.h"

namespace {

using KRecordStore::KeyValueMap;
using Header = KSyncManifest::Header;
using Trailer = KSyncManifest::Trailer;

// The stored texts of a key/value map.
std::map<std::string, std::string> Texts(const KeyValueMap& values) {
  std::map<std::string, std::string> texts;
  for (const auto& entry : values) {
    std::string text;
    EXPECT_TRUE(entry.second->Get(&text).GetSuccess());
    texts[entry.first] = text;
  }
  return texts;
}

KeyValueMap Values(const std::map<std::string, std::string>& texts) {
  KeyValueMap values;
  for (const auto& entry : texts) values.SetValue(entry.first, entry.second);
  return values;
}

TEST(ManifestModes, NamesParseAndPrint) {
  const char* modes[] = {"invalid", "none", "output_only", "input_output", "input_only"};
  const char* resumes[] = {"invalid", "none", "last_known", "merge", "seek"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(KSyncManifest::ModeParse(modes[i]), i);
    EXPECT_EQ(KSyncManifest::ToString(static_cast<KSyncManifest::Mode>(i)), modes[i]);
    EXPECT_EQ(KSyncManifest::ResumeParse(resumes[i]), i);
    EXPECT_EQ(KSyncManifest::ToString(static_cast<KSyncManifest::Resume>(i)), resumes[i]);
  }
  EXPECT_EQ(KSyncManifest::ModeParse("input_output"), KSyncManifest::MODE_INPUT_OUTPUT);
  for (const char* text : {"INPUT_OUTPUT", "Input_output", "", " none", "input_output "}) {
    EXPECT_EQ(KSyncManifest::ModeParse(text), KSyncManifest::MODE_INVALID) << text;
    EXPECT_EQ(KSyncManifest::ResumeParse(text), KSyncManifest::RESUME_INVALID) << text;
  }
  EXPECT_EQ(KSyncManifest::ModeUsage(), "one of invalid none output_only input_output input_only");
  EXPECT_EQ(KSyncManifest::ResumeUsage(), "one of invalid none last_known merge seek");

  EXPECT_EQ(KSyncManifest::ResumeFlags(KSyncManifest::RESUME_INVALID), 0);
  EXPECT_EQ(KSyncManifest::ResumeFlags(KSyncManifest::RESUME_NONE), 0);
  EXPECT_EQ(KSyncManifest::ResumeFlags(KSyncManifest::RESUME_LAST_KNOWN), 8);
  EXPECT_EQ(KSyncManifest::ResumeFlags(KSyncManifest::RESUME_MERGE), 15);
  EXPECT_EQ(KSyncManifest::ResumeFlags(KSyncManifest::RESUME_SEEK), 31);
}

TEST(ManifestModesDeathTest, ValueOutsideTheTableIsAnAssertion) {
  EXPECT_DEATH(KSyncManifest::ToString(static_cast<KSyncManifest::Mode>(5)), "failed");
  EXPECT_DEATH(KSyncManifest::ResumeFlags(static_cast<KSyncManifest::Resume>(-1)), "failed");
}

TEST(ManifestHeader, NewAndAfterIncrementGeneration) {
  Header header;
  EXPECT_TRUE(header.Marshal()->empty());
  header.IncrementGeneration();
  EXPECT_EQ(Texts(*header.Marshal()), (std::map<std::string, std::string>{{"header_generation", "1"}}));

  // Every field away from its default: one key each, then back again.
  Header full("https://dav.example/slave");
  full.SetSoftwareVersion("6.0.1610");
  full.IncrementGeneration();
  full.SetFatalCount(2);
  for (int i = 0; i < 3; ++i) full.IncrementTotalSuccessCount();
  for (int i = 0; i < 4; ++i) full.IncrementConsecutiveSuccessCount();
  for (int i = 0; i < 5; ++i) full.IncrementTotalHashSuccessCount();
  full.SetWasCheckHash(true);
  for (int i = 0; i < 6; ++i) full.IncrementConsecutiveResumeCount();
  full.SetWasResume(true);
  const std::map<std::string, std::string> expected = {
      {"header_canonical_slave", "https://dav.example/slave"},
      {"header_software_version", "6.0.1610"},
      {"header_generation", "1"},
      {"header_fatal_count", "2"},
      {"header_success_count", "3"},
      {"header_consecutive_success_count", "4"},
      {"header_hash_count", "5"},
      {"header_check_hash", "1"},
      {"header_resume_count", "6"},
      {"header_resume", "1"},
  };
  EXPECT_EQ(Texts(*full.Marshal()), expected);
  boost::shared_ptr<Header> back;
  ASSERT_TRUE(Header::_Unmarshal(*full.Marshal(), &back).GetSuccess());
  EXPECT_TRUE(*back == full);

  // The counters and resets.
  full.DecrementTotalSuccessCount();
  full.DecrementTotalHashSuccessCount();
  EXPECT_EQ(full.GetTotalSuccessCount(), 2u);
  EXPECT_EQ(full.GetTotalHashSuccessCount(), 4u);
  full.IncrementFatalCount();
  EXPECT_EQ(full.GetFatalCount(), 3u);
  full.Init();
  EXPECT_TRUE(full == Header());
}

TEST(ManifestHeader, Unmarshal) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> texts;
    const char* error;  // null: success
  } cases[] = {
      {"flag 0 reads false", {{"header_check_hash", "0"}, {"header_generation", "7"}}, nullptr},
      {"unknown keys skipped", {{"header_future", "x"}, {"other", "y"}, {"header_generation", "7"}}, nullptr},
      {"flag word", {{"header_check_hash", "true"}}, "unmarshal header: Failed to parse true"},
      {"count not a number", {{"header_fatal_count", "many"}}, "unmarshal header: Failed to parse many"},
      {"count too large", {{"header_generation", "4294967296"}}, "unmarshal header: Failed to parse 4294967296"},
  };
  for (const Case& c : cases) {
    boost::shared_ptr<Header> out = boost::make_shared<Header>("left over");
    KStatus status = Header::_Unmarshal(Values(c.texts), &out);
    if (!c.error) {
      ASSERT_TRUE(status.GetSuccess()) << c.what << ": " << status.GetDescription();
      ASSERT_TRUE(out) << c.what;
      EXPECT_FALSE(out->GetWasCheckHash()) << c.what;
      EXPECT_EQ(out->GetGeneration(), 7u) << c.what;
      EXPECT_FALSE(out->GetCanonicalSlaveSet()) << c.what;
    } else {
      EXPECT_EQ(status.GetStatusValue(), KStatus::kMalformed) << c.what;
      EXPECT_EQ(status.GetErrno(), EIO) << c.what;
      EXPECT_EQ(status.GetDescription(), c.error) << c.what;
      EXPECT_FALSE(out) << c.what;
    }
  }
  // No known key: a header at its defaults; no place to put it is allowed.
  boost::shared_ptr<Header> out;
  ASSERT_TRUE(Header::_Unmarshal(KeyValueMap(), &out).GetSuccess());
  EXPECT_TRUE(*out == Header());
  EXPECT_FALSE(Header::_Unmarshal(Values({{"header_resume", "2"}}), nullptr).GetSuccess());
}

TEST(ManifestHeader, HandleCanonicalSlave) {
  const std::string raw = "https://dav.example/new";
  const std::set<std::string> obsolete = {"https://dav.example/old"};

  Header empty;
  ASSERT_TRUE(empty.HandleCanonicalSlave(raw, obsolete).GetSuccess());
  EXPECT_EQ(empty.GetCanonicalSlave(), raw);

  Header migrated("https://dav.example/old");
  ASSERT_TRUE(migrated.HandleCanonicalSlave(raw, obsolete).GetSuccess());
  EXPECT_EQ(migrated.GetCanonicalSlave(), raw);

  Header same(raw);
  EXPECT_TRUE(same.HandleCanonicalSlave(raw, obsolete).GetSuccess());

  Header other("https://dav.example/third");
  KStatus status = other.HandleCanonicalSlave(raw, obsolete);
  EXPECT_EQ(status.GetStatusValue(), KStatus::kInvalid);
  EXPECT_EQ(status.GetErrno(), ENOENT);
  EXPECT_EQ(status.GetDescription(), "slave " + raw + " not https://dav.example/third from manifest");
  EXPECT_EQ(other.GetCanonicalSlave(), "https://dav.example/third");
}

TEST(ManifestTrailer, WarningsOnlyAndBack) {
  Trailer trailer;
  EXPECT_TRUE(trailer.Marshal()->empty());
  trailer.SetErrorCount(0);
  trailer.SetWarningCount(3);
  EXPECT_EQ(Texts(*trailer.Marshal()), (std::map<std::string, std::string>{{"trailer_warning_count", "3"}}));

  trailer.SetErrorCount(18446744073709551615ull);
  boost::shared_ptr<Trailer> back;
  ASSERT_TRUE(Trailer::_Unmarshal(*trailer.Marshal(), &back).GetSuccess());
  EXPECT_EQ(back->GetErrorCount(), 18446744073709551615ull);
  EXPECT_EQ(back->GetWarningCount(), 3u);

  KStatus status = Trailer::_Unmarshal(Values({{"trailer_error_count", "-"}, {"x", "y"}}), &back);
  EXPECT_EQ(status.GetDescription(), "unmarshal trailer: Failed to parse -");
  EXPECT_FALSE(back);
}

TEST(ManifestFileNames, FourSuffixes) {
  const std::string prefix = "/m/x";
  EXPECT_EQ(prefix + KSyncManifest::_currentSuffix, "/m/x_current.txt");
  EXPECT_EQ(prefix + KSyncManifest::_newSuffix, "/m/x_new.txt");
  EXPECT_EQ(prefix + KSyncManifest::_previousSuffix, "/m/x_previous.txt");
  EXPECT_EQ(prefix + KSyncManifest::_mergeSuffix, "/m/x_merge.txt");
}

}  // namespace
