// test-tool webdav-props: the WebDAV property side from the shell.
//
//   proppatch body|header MASK [uid=N] [gid=N] [mode=OOOO] [mtime=N]
//       [children=N] [current=T] [next=T] [clientused=T|remove|invalid]
//       [link=T] [meta=NS:NAME=VALUE]...
//     prints the property update of a regular file byte for byte.  NS is the
//     internal namespace name (empty for the first version, v2, xattr, vmdk,
//     dav, or a URI); the name ends at the last ':' before the first '='.
//   read FILE
//     parses a multi-status body and prints, per entry, "entry HREF", then
//     "  mode=" (octal, with the file-type bits), uid, gid, size, mtime,
//     ctime, nlink, ino, link, children, used, hash, and one
//     "  meta NS NAME=VALUE" per metadata value ("-" for the empty NS);
//     an entry without properties prints "  status=CODE" instead.  Exits 1
//     (after the entries read) when the body fails.
//   passwords FILE
//     prints "HOST USER LENGTH" per entry (the password's length only);
//     exits 1 when the file is refused.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "TestTool.h"
#include "zadazav/webdav/KWebDavMultiStatusParser.h"
#include "zadazav/webdav/KWebDavPropset.h"
#include "zadazav/webdav/KWebDavUtils.h"
#include "zadazav/webdav/PropResultsState.h"

namespace {

const char kUsage[] =
    "webdav-props proppatch body|header MASK [uid=N] [gid=N] [mode=OOOO] [mtime=N] [children=N] [current=T] "
    "[next=T] [clientused=T] [link=T] [meta=NS:NAME=VALUE]... | read FILE | passwords FILE";

int Proppatch(const testtool::Args& args) {
  if (args.size() < 3 || (args[1] != "body" && args[1] != "header")) return testtool::Usage(kUsage);
  const KWebDavPropset::PropsetMode mode =
      args[1] == "body" ? KWebDavPropset::PROPSET_MODE_BODY : KWebDavPropset::PROPSET_MODE_HEADER;
  const long long mask = std::strtoll(args[2].c_str(), nullptr, 0);
  struct stat st = {};
  st.st_mode = S_IFREG;
  auto props = std::make_shared<SyncObjectProperties>(st, std::make_shared<MetaDataMap>(), "");
  std::string link;
  for (size_t i = 3; i < args.size(); ++i) {
    const std::string::size_type equals = args[i].find('=');
    if (equals == std::string::npos) return testtool::Usage(kUsage);
    const std::string key = args[i].substr(0, equals);
    const std::string value = args[i].substr(equals + 1);
    props->GetStructStat(&st);
    if (key == "uid") {
      st.st_uid = static_cast<uid_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "gid") {
      st.st_gid = static_cast<gid_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "mode") {
      st.st_mode = S_IFREG | static_cast<mode_t>(std::strtoul(value.c_str(), nullptr, 8));
    } else if (key == "mtime") {
      st.st_mtim.tv_sec = std::strtol(value.c_str(), nullptr, 10);
    } else if (key == "children") {
      props->SetChildren(std::strtoll(value.c_str(), nullptr, 10));
    } else if (key == "current") {
      props->SetCurrentChange(value);
    } else if (key == "next") {
      props->SetNextChange(value);
    } else if (key == "clientused") {
      KClientUsed used;
      if (value == "remove") {
        used.SetRemove();
      } else if (value == "invalid") {
        used.Invalidate();
      } else if (!KClientUsed::_Unmarshal(value, &used).GetSuccess()) {
        std::cerr << "bad client-used text: " << value << "\n";
        return 2;
      }
      props->SetClientUsed(used);
    } else if (key == "link") {
      link = value;
    } else if (key == "meta") {
      const std::string::size_type nameEnd = value.find('=');
      const std::string::size_type colon = value.rfind(':', nameEnd);
      if (nameEnd == std::string::npos || colon == std::string::npos) return testtool::Usage(kUsage);
      (*props->GetMetaData())[MetaDataName(value.substr(0, colon), value.substr(colon + 1, nameEnd - colon - 1))] =
          value.substr(nameEnd + 1);
    } else {
      return testtool::Usage(kUsage);
    }
    props->SetStructStat(st);
  }
  const SyncObjectInfo info(SYNCITEM_TYPE_FILE, SyncObjectInfo::PATH_RELATIVE, "item", props);
  const std::string text = KWebDavPropset::_GetPropsetAsXML(mode, mask, link, info, "/item");
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

void PrintEntry(const KWebDavPropResultSet& entry) {
  std::cout << "entry " << entry.GetHref() << "\n";
  if (!entry.HasPropStats()) {
    std::cout << "  status=" << entry.GetStatus().mCode << "\n";
    return;
  }
  struct stat st;
  std::string link;
  KWebDavUtils::ResultSetGetStatStruct(&entry, st, link);
  long long children = -1, used = -1;
  KWebDavUtils::ResultSetGetChildren(&entry, children);
  KWebDavUtils::ResultSetGetUsed(&entry, used);
  char mode[16];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode));
  std::cout << "  mode=" << mode << "\n"
            << "  uid=" << st.st_uid << "\n"
            << "  gid=" << st.st_gid << "\n"
            << "  size=" << st.st_size << "\n"
            << "  mtime=" << st.st_mtim.tv_sec << "\n"
            << "  ctime=" << st.st_ctim.tv_sec << "\n"
            << "  nlink=" << st.st_nlink << "\n"
            << "  ino=" << st.st_ino << "\n"
            << "  link=" << link << "\n"
            << "  children=" << children << "\n"
            << "  used=" << used << "\n"
            << "  hash=" << KWebDavUtils::ParsePropResultSetToHash(&entry) << "\n";
  auto meta = std::make_shared<MetaDataMap>();
  PropResultsState state(entry.GetHref(), meta, std::make_shared<PropResultsState::InfoMap>(),
                         MetaDataNamespace::_FromWebDav);
  entry.Iterate(&PropResultsState::_MetadataPropsetIterator, &state);
  for (const MetaDataMap::value_type& value : *meta) {
    const std::string& ns = value.first.GetNamespace();
    std::cout << "  meta " << (ns.empty() ? "-" : ns) << " " << value.first.GetName() << "=" << value.second << "\n";
  }
}

int Read(const testtool::Args& args) {
  if (args.size() != 2) return testtool::Usage(kUsage);
  std::ifstream in(args[1], std::ios::binary);
  if (!in) {
    std::perror(args[1].c_str());
    return 2;
  }
  KWebDavMultiStatusParser parser(&PrintEntry);
  char buffer[64 * 1024];
  while (in && !parser.GetFailed()) {
    in.read(buffer, sizeof buffer);
    if (in.gcount() > 0) parser.Parse(buffer, static_cast<size_t>(in.gcount()));
  }
  if (!parser.GetFailed()) parser.Finish();
  std::cout.flush();
  if (parser.GetFailed()) {
    std::cerr << "parse failed: " << parser.GetError() << "\n";
    return 1;
  }
  return 0;
}

int Passwords(const testtool::Args& args) {
  if (args.size() != 2) return testtool::Usage(kUsage);
  KWebDavUtils::PasswordMap passwords;
  if (KWebDavUtils::ParseWebdavPasswordFile(args[1], passwords) != 0) return 1;
  for (const KWebDavUtils::PasswordMap::value_type& entry : passwords)
    std::cout << entry.first << " " << entry.second.first << " " << entry.second.second.size() << "\n";
  return 0;
}

}  // namespace

TESTTOOL_NAMED_COMMAND(webdav_props, "webdav-props", kUsage) {
  if (args.empty()) return testtool::Usage(kUsage);
  if (args[0] == "proppatch") return Proppatch(args);
  if (args[0] == "read") return Read(args);
  if (args[0] == "passwords") return Passwords(args);
  return testtool::Usage(kUsage);
}
