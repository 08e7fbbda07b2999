// Item type, data state and filter state: names, parsing, streams, and the
// type of real file-system objects.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "support/ScratchDir.h"
#include "zadazav/item/KSyncItemType.h"

namespace {

// Every value of a state table survives insertion and extraction, except
// "invalid", whose extraction fails and leaves the target alone.
template <class State>
void StatesRoundTrip(State last, State invalid, State untouched) {
  // Counts from 0 up to and including last, so the caller must pass the highest state. A state
  // added after it is not covered until the calls below are changed.
  for (int i = 0; i <= last; ++i) {
    State state = static_cast<State>(i);
    std::stringstream io;
    io << state;
    State back = untouched;
    io >> back;
    // Each state has its own stream, because a failed extraction leaves the fail bit set and would
    // spoil the states that follow.
    EXPECT_EQ(io.fail(), state == invalid) << io.str();
    EXPECT_EQ(back, state == invalid ? untouched : state);
  }
}

TEST(ItemTypes, EveryNameRoundTripsExceptInvalid) {
  // Relies on invalid being the lowest type and error the highest, with no gaps between them; a
  // type numbered outside that range would be skipped.
  for (int i = SYNCITEM_TYPE_INVALID; i <= SYNCITEM_TYPE_ERROR; ++i) {
    SyncItemType type = static_cast<SyncItemType>(i);
    // The parse function accepts "invalid" and returns that type, while the stream extraction
    // below treats the same word as a failure.
    EXPECT_EQ(SyncItemTypeParse(ToString(type)), type) << i;
    std::ostringstream out;
    out << type;
    EXPECT_EQ(out.str(), ToString(type));
    std::istringstream in(out.str());
    SyncItemType back = SYNCITEM_TYPE_ERROR;
    in >> back;
    if (type == SYNCITEM_TYPE_INVALID) {
      EXPECT_TRUE(in.fail());
      EXPECT_EQ(back, SYNCITEM_TYPE_ERROR) << "target must stay unchanged";
    } else {
      EXPECT_FALSE(in.fail()) << out.str();
      EXPECT_EQ(back, type);
    }
  }
  // The last argument is the value that must survive the failed read of "invalid", so it has to be
  // a different state from the second one.
  StatesRoundTrip(SYNCITEM_STATE_INCONSISTENT, SYNCITEM_STATE_INVALID, SYNCITEM_STATE_NORMAL);
  StatesRoundTrip(SYNCFILTER_STATE_INCOMPATIBLE, SYNCFILTER_STATE_INVALID, SYNCFILTER_STATE_COMPATIBLE);
}

TEST(ItemTypes, FixedNames) {
  EXPECT_EQ(ToString(SYNCITEM_TYPE_NOT_YET_KNOWN), "not_yet_known");
  EXPECT_EQ(ToString(SYNCITEM_TYPE_REPARSE_POINT), "reparse_point");
  EXPECT_EQ(ToString(SYNCITEM_TYPE_CHAR_SPECIAL), "char_special");
  EXPECT_EQ(ToString(SYNCITEM_TYPE_NOT_RECOGNIZED), "not_recognized");
  EXPECT_EQ(ToString(SYNCITEM_STATE_INCONSISTENT), "inconsistent");
  EXPECT_EQ(ToString(SYNCFILTER_STATE_INCOMPATIBLE), "incompatible");
}

TEST(ItemTypes, UnknownTextsParseToTheirFixedValue) {
  // Names are case-sensitive. An unknown type becomes not_recognized, which differs from invalid,
  // while the two state parsers have no such value and answer invalid.
  EXPECT_EQ(SyncItemTypeParse("Directory"), SYNCITEM_TYPE_NOT_RECOGNIZED);
  EXPECT_EQ(SyncItemTypeParse(""), SYNCITEM_TYPE_NOT_RECOGNIZED);
  EXPECT_EQ(SyncItemTypeParse("error"), SYNCITEM_TYPE_ERROR);
  EXPECT_EQ(SyncItemTypeParse("invalid"), SYNCITEM_TYPE_INVALID);
  EXPECT_EQ(SyncItemStateParse("NORMAL"), SYNCITEM_STATE_INVALID);
  EXPECT_EQ(SyncFilterStateParse("Compatible"), SYNCFILTER_STATE_INVALID);

  // An unknown word reads as not_recognized; for the states it fails.
  std::istringstream typeIn("wormhole");
  SyncItemType type = SYNCITEM_TYPE_FILE;
  typeIn >> type;
  EXPECT_FALSE(typeIn.fail());
  EXPECT_EQ(type, SYNCITEM_TYPE_NOT_RECOGNIZED);

  std::istringstream stateIn("NORMAL");
  SyncItemState state = SYNCITEM_STATE_INCONSISTENT;
  stateIn >> state;
  EXPECT_TRUE(stateIn.fail());
  EXPECT_EQ(state, SYNCITEM_STATE_INCONSISTENT);

  std::istringstream empty("");
  type = SYNCITEM_TYPE_SOCKET;
  // An empty stream holds no word at all, so the read fails and the target keeps its value.
  // Parsing an empty string directly gives not_recognized instead.
  empty >> type;
  EXPECT_TRUE(empty.fail());
  EXPECT_EQ(type, SYNCITEM_TYPE_SOCKET);
}

// Permission bits must not matter: 0100644 and 0100000 are both files, and 07777, which sets all
// the permission bits but no type, is not recognized. Neither is 0160000, whose type bits match no
// known kind.
TEST(ItemTypes, FromModeLooksOnlyAtFileTypeBits) {
  struct Case {
    unsigned mode;
    SyncItemType type;
  } cases[] = {
      {0100644, SYNCITEM_TYPE_FILE},          {0100000, SYNCITEM_TYPE_FILE},
      {0040755, SYNCITEM_TYPE_DIRECTORY},     {0120777, SYNCITEM_TYPE_SYMLINK},
      {0060600, SYNCITEM_TYPE_BLOCK_SPECIAL}, {0020666, SYNCITEM_TYPE_CHAR_SPECIAL},
      {0010644, SYNCITEM_TYPE_FIFO},          {0140777, SYNCITEM_TYPE_SOCKET},
      {0, SYNCITEM_TYPE_NOT_RECOGNIZED},      {0160000, SYNCITEM_TYPE_NOT_RECOGNIZED},
      {07777, SYNCITEM_TYPE_NOT_RECOGNIZED},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SyncItemTypeFromMode(static_cast<uint16_t>(c.mode)), c.type) << std::oct << c.mode;
}

// The five kinds of object a directory tree can hold, made for real.
TEST(ItemTypes, FromModeOfRealObjects) {
  testsupport::ScratchDir scratch("itemtypes");
  const std::string dir = scratch.Path();
  const std::string file = dir + "/file", sub = dir + "/dir", link = dir + "/link", fifo = dir + "/fifo",
                    sock = dir + "/sock";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  // The target is relative to the link's own directory, so it names the file made above.
  ASSERT_EQ(symlink("file", link.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // sun_path is a short fixed array. The comparison is strict because the copy below also moves
  // the terminating 0 byte, so a long scratch path stops the test here and does not overrun the
  // array.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  // Binding is what creates the socket's entry in the directory; neither listen nor a peer is
  // needed.
  ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);

  struct {
    // Refers to the path strings above, which outlive the array.
    const std::string& path;
    SyncItemType type;
  } objects[] = {{file, SYNCITEM_TYPE_FILE},
                 {sub, SYNCITEM_TYPE_DIRECTORY},
                 {link, SYNCITEM_TYPE_SYMLINK},
                 {fifo, SYNCITEM_TYPE_FIFO},
                 {sock, SYNCITEM_TYPE_SOCKET}};
  for (const auto& o : objects) {
    struct stat st;
    // lstat describes the link itself; stat would follow it and report a regular file.
    ASSERT_EQ(lstat(o.path.c_str(), &st), 0) << o.path;
    // The file-type bits lie within the low 16 bits of the mode, so the cast loses none of them.
    EXPECT_EQ(SyncItemTypeFromMode(static_cast<uint16_t>(st.st_mode)), o.type) << o.path;
  }
  close(fd);
}

TEST(ItemTypesDeathTest, StateNameOutsideTableIsAnAssertion) {
  // The pattern fixes the source file and function named in the assertion but leaves the line
  // number open, so edits there do not break it.
  EXPECT_DEATH(ToString(static_cast<SyncItemState>(7)), "KSyncItem\\.cpp:[0-9]+: ToString: Assertion `0' failed");
  // Any way of dying is accepted here, since the empty pattern matches all output. The number must
  // lie outside the name table, so it has to go up when a type takes 14.
  EXPECT_DEATH(ToString(static_cast<SyncItemType>(14)), "");
}

}  // namespace
