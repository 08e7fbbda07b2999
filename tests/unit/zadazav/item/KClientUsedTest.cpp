// The client-used storage value: its text form, parsing of values that come
// from manifests and the storage server, and adding the counts of writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "zadazav/item/KClientUsed.h"

namespace {

// This is the outcome expected from each failed parse and each refused addition. Both counts are
// -1, so comparing with it also proves that no count from a half-read text or an abandoned sum is
// left behind.
const KClientUsed kInvalid(KClientUsed::VERSION_INVALID, -1, -1);

// Prints the raw used count, so a missing count appears as -1 in a failure message. GetUsed would
// turn it into 0 and hide the difference between the two.
std::string Show(const KClientUsed& v) {
  return "(" + std::to_string(v.GetVersion()) + ", " + std::to_string(v.GetBlockSize()) + ", " +
         std::to_string(v.GetUsedRaw()) + ")";
}

// The rows pin some edges of the field loop: "usedx/5" still reads as used, while "size/5" is
// refused. A bad version is reported even when used is absent ("version/5"), so the demand for a
// used count comes after the fields are read.
TEST(ClientUsed, ParseTable) {
  // Spaces separate fields but a tab does not. The value of used therefore runs on to
  // "1\tblock_size/2", which is no number, and the whole rest shows up in the message.
  const std::string tab = "used/1\tblock_size/2";
  struct Case {
    std::string text;
    bool ok;
    KClientUsed value;   // on success
    std::string message; // on failure
  } cases[] = {
      {"used/4096", true, KClientUsed(0, -1, 4096), ""},
      {"  used/4096   block_size/4096 ", true, KClientUsed(0, 4096, 4096), ""},
      {"used/0", true, KClientUsed(0, -1, 0), ""},
      {"usedx/5", true, KClientUsed(0, -1, 5), ""},
      {"used/5 version/0", true, KClientUsed(0, -1, 5), ""},
      {"used/5 block_size/-7", true, KClientUsed(0, -7, 5), ""},
      {"used/+12", true, KClientUsed(0, -1, 12), ""},
      {"", false, kInvalid, "Need non-negative bytes_used in \"\""},
      {"block_size/4096", false, kInvalid, "Need non-negative bytes_used in \"block_size/4096\""},
      {"used/-1", false, kInvalid, "Need non-negative bytes_used in \"used/-1\""},
      {"used/abc", false, kInvalid, "Field used bad value abc"},
      {"used/", false, kInvalid, "Field used bad value "},
      {"used/12x", false, kInvalid, "Field used bad value 12x"},
      {"used/99999999999999999999", false, kInvalid, "Field used bad value 99999999999999999999"},
      {"size/5", false, kInvalid, "field \"size\" not recognized"},
      {"used", false, kInvalid, "No value separator  in \"used\""},
      {"used/4 nonsense", false, kInvalid, "No value separator  in \"nonsense\""},
      {tab, false, kInvalid, "Field used bad value 1\tblock_size/2"},
      // Only the first counting rule can be written back: any other version,
      // the markers included, is refused when read.
      {"used/5 version/5", false, kInvalid, "Field version unsupported version 5"},
      {"used/5 version/-3", false, kInvalid, "Field version unsupported version -3"},
      {"used/5 version/-2", false, kInvalid, "Field version unsupported version -2"},
      {"version/5", false, kInvalid, "Field version unsupported version 5"},
  };
  for (const Case& c : cases) {
    // The target starts as a valid value that no row expects. A parse that returned without
    // writing to it would fail the comparison below, on success rows and on failure rows alike.
    KClientUsed value(0, 1, 2);
    KStatus status = KClientUsed::_Unmarshal(c.text, &value);
    EXPECT_EQ(status.GetSuccess(), c.ok) << "[" << c.text << "] " << status.GetDescription();
    // Checked for failures too: "used/4 nonsense" has a good first field, yet the 4 must not
    // survive in the result.
    EXPECT_TRUE(value == c.value) << "[" << c.text << "] got " << Show(value) << " want " << Show(c.value);
    if (c.ok) {
      EXPECT_TRUE(value.GetValid());
      continue;
    }
    EXPECT_EQ(status.GetDescription(), c.message) << "[" << c.text << "]";
    // Every parse failure carries the same status value and errno, so a caller can tell the causes
    // apart only by the description.
    EXPECT_EQ(status.GetStatusValue(), 3);
    EXPECT_EQ(status.GetErrno(), EINVAL);
    EXPECT_FALSE(value.GetValid());
    // Invalid and remove are separate markers. A text that cannot be read must never look like a
    // request to remove the value.
    EXPECT_FALSE(value.GetRemove());
  }
}

TEST(ClientUsed, MarshalAndParseBack) {
  EXPECT_EQ(KClientUsed(0, 4096, 8192).Marshal(), "used/8192 block_size/4096");
  EXPECT_EQ(KClientUsed(0, -1, 10).Marshal(), "used/10");
  KClientUsed zero(0, -1, 0), back;
  EXPECT_EQ(zero.Marshal(), "used/0");
  ASSERT_TRUE(KClientUsed::_Unmarshal(zero.Marshal(), &back).GetSuccess());
  EXPECT_TRUE(back == zero);
  // A value without used bytes has a text form that does not read back.
  EXPECT_EQ(KClientUsed(0, 4096, -1).Marshal(), "block_size/4096");
  // The writer leaves out a count of -1, but the reader insists on used, so this text is refused.
  EXPECT_FALSE(KClientUsed::_Unmarshal("block_size/4096", &back).GetSuccess());
}

TEST(ClientUsed, MarkersAndUsed) {
  KClientUsed v;
  // A default-constructed value is the unset one: it is not valid, yet GetUsed gives 0 for it and
  // not the stored -1.
  EXPECT_TRUE(v == KClientUsed::_Initial);
  EXPECT_FALSE(v.GetValid());
  EXPECT_EQ(v.GetUsed(), 0);
  v = KClientUsed(0, 512, 700);
  EXPECT_EQ(v.GetUsed(), 700);
  // Marking for removal also wipes the counts: 512 and 700 both become -1, as the comparison with
  // the freshly built marker shows.
  v.SetRemove();
  EXPECT_TRUE(v.GetRemove());
  EXPECT_TRUE(v == KClientUsed(KClientUsed::VERSION_REMOVE, -1, -1));
  v.Invalidate();
  EXPECT_TRUE(v == KClientUsed::_Invalid);
  // The version is an ordinary one here, so the 0 comes from the missing used count and not from a
  // marker.
  EXPECT_EQ(KClientUsed(0, -1, -1).GetUsed(), 0);
  EXPECT_TRUE(KClientUsed(7, 1, 1) != KClientUsed(7, 1, 2));
}

TEST(ClientUsed, Add) {
  const KClientUsed a(0, 4096, 8192), b(0, 4096, 4096), otherBlock(0, 512, 4096);
  KClientUsed sum = a;
  sum.Add(b);
  // Only the used counts are added, 8192 + 4096 = 12288. The block size must match on both sides
  // and is kept as it is.
  EXPECT_TRUE(sum == KClientUsed(0, 4096, 12288)) << Show(sum);

  sum = a;
  // Counts made with different block sizes cannot be combined, so the sum turns invalid and does
  // not keep either side's number.
  sum.Add(otherBlock);
  EXPECT_TRUE(sum == kInvalid) << Show(sum);

  sum = a;
  sum.Add(KClientUsed(1, 4096, 1));  // another counting rule
  EXPECT_TRUE(sum == kInvalid) << Show(sum);

  sum = a;
  sum.Add(kInvalid);
  EXPECT_TRUE(sum == kInvalid);

  sum = kInvalid;
  // Invalid is sticky: once one addition has failed, later good values cannot bring the sum back
  // to a partial and misleading count.
  sum.Add(b);
  EXPECT_TRUE(sum == kInvalid) << "an invalid sum stays invalid";

  sum = a;
  sum.Add(KClientUsed());
  EXPECT_TRUE(sum == a) << "adding an unset value changes nothing";

  sum = KClientUsed();
  sum.Add(b);
  EXPECT_TRUE(sum == b) << "adding to an unset value copies";
  sum = KClientUsed();
  // An unset sum takes over whatever is added, the invalid marker included, so a bad first value
  // is not lost.
  sum.Add(kInvalid);
  EXPECT_TRUE(sum == kInvalid);
}

TEST(ClientUsedDeathTest, BrokenInvariantsAbort) {
  KClientUsed remove;
  remove.SetRemove();
  KClientUsed valid(0, 1, 1);
  // The patterns contain the asserted expressions word for word, so renaming mVersion or a version
  // constant means changing them here. Each statement runs in a child process, which leaves both
  // values usable for the next check.
  EXPECT_DEATH(remove.Add(valid), "Add: Assertion `mVersion != VERSION_REMOVE' failed");
  EXPECT_DEATH(valid.Add(remove), "Add: Assertion `rhs.mVersion != VERSION_REMOVE' failed");
  EXPECT_DEATH(kInvalid.Marshal(), "Marshal: Assertion `GetValid\\(\\)' failed");
  // Version 3 is no marker, but only the first counting rule has a text form. Marshal aborts here
  // because _Unmarshal would refuse the text anyway.
  EXPECT_DEATH(KClientUsed(3, -1, 1).Marshal(), "Marshal: Assertion `mVersion == VERSION_FIRST' failed");
}

}  // namespace
