// The endpoint stack builder for local endpoints, and its refusals of what
// this build has no back end or layer for.
#include "unit/zadazav/local/LocalFsTestSupport.h"
#include "support/DesireRecorder.h"
#include "zadazav/stack/KEndpointStackBuilder.h"
#include "zadazav/fileops/layers/KFilterOps.h"
#include "zadazav/fileops/layers/KMetaOps.h"
#include "zadazav/fileops/layers/KReadOnlyOps.h"
#include "zadazav/fileops/layers/KRemapOps.h"
#include "zadazav/webdav/KWebDavOps.h"

using namespace localfstest;

namespace {

class StackBuilder : public LocalTree {
 protected:
  KFileOps::Ptr Build(const std::string& url, KFileOps::Copy copy, std::vector<std::string> words = {}) {
    mConfig = Config(std::move(words));
    return KFileOpsUtils::GetFileOps(url, url, nullptr, copy, *mConfig);
  }
  // The layer names from the top down.
  static std::string Layers(KFileOps::Ptr ops) {
    std::string out;
    while (ops) {
      if (!out.empty()) out += " > ";
      if (std::dynamic_pointer_cast<KMetaOps>(ops)) {
        out += "meta";
      } else if (std::dynamic_pointer_cast<KReadOnlyOps>(ops)) {
        out += "readonly";
      } else if (std::dynamic_pointer_cast<KLocalFileOps>(ops)) {
        out += "local";
      } else if (auto filter = std::dynamic_pointer_cast<KFilterOps>(ops)) {
        out += "filter";
        ops = filter->GetInner();
        continue;
      } else if (auto remap = std::dynamic_pointer_cast<KRemapOps>(ops)) {
        // Each entry: its path, then its stack.
        std::string entries;
        for (const auto& entry : remap->GetRemapSysInfo()->GetEntries())
          entries += (entries.empty() ? "" : ", ") + entry.first + ": " + Layers(entry.second.mOps);
        out += "remap(" + entries + ")";
      } else if (std::dynamic_pointer_cast<KWebDavOps>(ops)) {
        out += "webdav";
      } else {
        out += "?";
      }
      auto delegate = std::dynamic_pointer_cast<KDelegateOps>(ops);
      ops = delegate ? delegate->GetWrapped() : nullptr;
    }
    return out;
  }
  static std::vector<std::string> ErrorTexts() {
    std::vector<std::string> texts;
    for (const testsupport::Fired& f : Notices()) {
      if (f.code == 258 && !f.fields.empty()) texts.push_back(f.fields[0]);
    }
    return texts;
  }
};

TEST_F(StackBuilder, LocalStacksPerSide) {
  const std::string meta = "path=a,ns=xattr,prop=p,value=v";
  struct Case {
    KFileOps::Copy copy;
    std::vector<std::string> words;
    std::string layers;
  };
  const Case cases[] = {
      {KFileOps::COPY_MASTER, {}, "readonly > local"},
      {KFileOps::COPY_SLAVE, {}, "local"},
      {KFileOps::COPY_SLAVE, {"--diff_only"}, "readonly > local"},
      {KFileOps::COPY_DUMP, {}, "readonly > local"},
      {KFileOps::COPY_MASTER, {"--webdav_prop", meta}, "meta > readonly > local"},
      {KFileOps::COPY_SLAVE, {"--webdav_prop", meta}, "local"},
      {KFileOps::COPY_DUMP, {"--webdav_prop", meta}, "readonly > local"},
      {KFileOps::COPY_SLAVE, {"--slave_filter", "mode=vhd"}, "filter > local"},
      {KFileOps::COPY_SLAVE, {"--slave_filter", "mode=vhd", "--diff_only"}, "readonly > filter > local"},
      {KFileOps::COPY_MASTER, {"--master_filter", "mode=vhdx"}, "readonly > filter > local"},
      {KFileOps::COPY_SLAVE, {"--master_filter", "mode=vhd"}, "local"},
      {KFileOps::COPY_DUMP, {"--slave_filter", "mode=vhd", "--master_filter", "mode=vhd"}, "readonly > local"},
  };
  for (const Case& c : cases) {
    KFileOps::Ptr ops = Build(mRoot, c.copy, c.words);
    ASSERT_TRUE(ops);
    EXPECT_EQ(c.layers, Layers(ops)) << c.copy;
    EXPECT_EQ(c.copy, ops->GetCopy()) << c.layers;
    EXPECT_EQ(mRoot, ops->GetURL());
  }
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(StackBuilder, HttpUrlsGetTheWebDavBackEnd) {
  struct Case {
    std::string url;
    KFileOps::Copy copy;
    std::string layers;
  };
  const Case cases[] = {
      {"https://user:pw@dav.example/tree", KFileOps::COPY_SLAVE, "webdav"},
      {"HTTP://dav.example/tree", KFileOps::COPY_MASTER, "readonly > webdav"},
  };
  for (const Case& c : cases) {
    KFileOps::Ptr ops = Build(c.url, c.copy);
    ASSERT_TRUE(ops) << c.url;
    EXPECT_EQ(c.layers, Layers(ops)) << c.url;
  }
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(StackBuilder, PlainPathAndFileUrlNameTheSameTree) {
  KFileOps::Ptr plain = Build(mRoot, KFileOps::COPY_SLAVE);
  KFileOps::Ptr url = Build("FILE://" + mRoot, KFileOps::COPY_SLAVE);
  ASSERT_TRUE(plain && url);
  EXPECT_EQ(plain->GetURL(), url->GetURL());
  auto facts = std::dynamic_pointer_cast<KLocalOpSysInfo>(url->GetSysInfo());
  ASSERT_TRUE(facts);
  EXPECT_EQ(mRoot, facts->GetRootPath());
}

TEST_F(StackBuilder, ReadOnlySidesRefuseWritesThatTheSlaveMakes) {
  KFileOps::Ptr master = Build(mRoot, KFileOps::COPY_MASTER);
  KFileOps::Ptr slave = Build(mRoot, KFileOps::COPY_SLAVE);
  testsupport::DesireRecorder desires;
  KOpResultCreateDirectory::Ptr refused =
      master->CreateSession(Item(SYNCITEM_TYPE_DIRECTORY, "m", Recorded(040755)))->CreateDirectory(nullptr);
  EXPECT_FALSE(refused->GetSuccess());
  EXPECT_FALSE(Exists(At("m")));
  EXPECT_FALSE(desires.mExpressions.empty());
  EXPECT_TRUE(slave->CreateSession(Item(SYNCITEM_TYPE_DIRECTORY, "s", Recorded(040755)))->CreateDirectory(nullptr)
                  ->GetSuccess());
  EXPECT_TRUE(Exists(At("s")));
}

TEST_F(StackBuilder, WhatThisBuildCannotServeIsRefusedWithAReason) {
  struct Case {
    std::string url;
    KFileOps::Copy copy;
    std::vector<std::string> words;
    std::string reason;
  };
  const Case cases[] = {
      {"vmdk://host/disk", KFileOps::COPY_SLAVE, {}, "VDDK support not enabled"},
      {"vhd://x", KFileOps::COPY_MASTER, {}, "VHDI support not enabled"},
      {"vhdx://x", KFileOps::COPY_DUMP, {}, "VHDI support not enabled"},
      // One source of a joined tree without a back end: no tree at all.
      {mRoot,
       KFileOps::COPY_MASTER,
       {"--multi_master", mRoot, "vhd://x", "--multi_remotemaster", "joined", "other"},
       "VHDI support not enabled"},
  };
  for (const Case& c : cases) {
    Notices();
    EXPECT_FALSE(Build(c.url, c.copy, c.words)) << c.url;
    EXPECT_EQ(std::vector<std::string>{c.reason}, ErrorTexts()) << c.url;
  }
  // The other sides ignore what only concerns the master, and a dump has no filter.
  EXPECT_TRUE(Build(mRoot, KFileOps::COPY_SLAVE,
                    {"--multi_master", mRoot, "--multi_rawmaster", mRoot, "--multi_remotemaster", "joined"}));
  // An empty URL makes no stack and says nothing.
  Notices();
  EXPECT_FALSE(Build("", KFileOps::COPY_SLAVE));
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(StackBuilder, MultiMasterJoinsTheMastersUnderOneTree) {
  const std::string one = mRoot + "one/", other = mRoot + "other/", third = mRoot + "third/";
  const std::vector<std::string> two = {"--multi_master", one, other, "--multi_remotemaster", "a/b", "c"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> words = two;
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  struct Case {
    std::string url;
    std::vector<std::string> words;
    std::string layers;
  };
  const Case cases[] = {
      {mRoot, two, "remap(a/b: local, c: local, : local)"},
      {"", two, "remap(a/b: local, c: local)"},
      {mRoot, with({"--master_filter", "mode=vhd"}), "remap(a/b: filter > local, c: filter > local, : filter > local)"},
      {mRoot, with({"--webdav_prop", "path=a,ns=xattr,prop=p,value=v"}), "meta > remap(a/b: local, c: local, : local)"},
  };
  for (const Case& c : cases) {
    KFileOps::Ptr ops = Build(c.url, KFileOps::COPY_MASTER, c.words);
    ASSERT_TRUE(ops) << c.layers;
    EXPECT_EQ(Layers(ops), c.layers);
    EXPECT_EQ(ops->GetURL(), "");
    EXPECT_EQ(ops->GetCopy(), KFileOps::COPY_MASTER);
  }
  EXPECT_TRUE(ErrorTexts().empty());

  // A remote path the layer refuses gives no tree, with the layer's event.
  for (const char* remote : {"/abs", "a/../..", "a/b"}) {
    Notices();
    std::vector<std::string> words = {"--multi_master", one, other, third, "--multi_remotemaster", "a/b", "c", remote};
    EXPECT_FALSE(Build(mRoot, KFileOps::COPY_MASTER, words)) << remote;
    bool refused = false;
    for (const testsupport::Fired& f : Notices()) refused = refused || (f.code == 290043 && f.fields[0] == remote);
    EXPECT_TRUE(refused) << remote;
  }
}

}  // namespace
