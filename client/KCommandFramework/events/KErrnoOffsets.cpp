#include "KCommandFramework/events/KErrnoOffsets.h"

#include <cerrno>
#include <set>
#include <sstream>

#include "KCommandFramework/events/KTranslationDictionary.h"

#define KERRNO(name, offset) {#name, name, offset}

const std::vector<KErrnoOffset>& KErrnoOffsetTable() {
  static const std::vector<KErrnoOffset> table = [] {
    const KErrnoOffset all[] = {
        KERRNO(EPERM, 2),         KERRNO(ENOENT, 3),        KERRNO(ESRCH, 4),
        KERRNO(EINTR, 5),         KERRNO(EIO, 6),           KERRNO(ENXIO, 7),
        KERRNO(E2BIG, 8),         KERRNO(ENOEXEC, 9),       KERRNO(EBADF, 10),
        KERRNO(ECHILD, 11),       KERRNO(EAGAIN, 12),       KERRNO(ENOMEM, 13),
        KERRNO(EACCES, 14),       KERRNO(EFAULT, 15),       KERRNO(EBUSY, 16),
        KERRNO(EEXIST, 17),       KERRNO(EXDEV, 18),        KERRNO(ENODEV, 19),
        KERRNO(ENOTDIR, 20),      KERRNO(EISDIR, 21),       KERRNO(EINVAL, 22),
        KERRNO(ENFILE, 23),       KERRNO(EMFILE, 24),       KERRNO(ENOTTY, 25),
        KERRNO(ETXTBSY, 26),      KERRNO(EFBIG, 27),        KERRNO(ENOSPC, 28),
        KERRNO(ESPIPE, 29),       KERRNO(EROFS, 30),        KERRNO(EMLINK, 31),
        KERRNO(EPIPE, 32),        KERRNO(EDOM, 33),         KERRNO(ERANGE, 34),
        KERRNO(EDEADLK, 35),      KERRNO(ENAMETOOLONG, 36), KERRNO(ENOLCK, 37),
        KERRNO(ENOSYS, 38),       KERRNO(ENOTEMPTY, 39),    KERRNO(ELOOP, 40),
        KERRNO(EOPNOTSUPP, 41),   KERRNO(EDQUOT, 42),       KERRNO(ESTALE, 43),
        KERRNO(ETIMEDOUT, 44),    KERRNO(ECONNREFUSED, 45), KERRNO(ECONNRESET, 46),
        KERRNO(EHOSTUNREACH, 47), KERRNO(ENETUNREACH, 48),  KERRNO(ENOTCONN, 69),
        KERRNO(EOVERFLOW, 50),    KERRNO(ECANCELED, 51),    KERRNO(ENODATA, 52),
        KERRNO(EILSEQ, 53),       KERRNO(EADDRINUSE, 54),   KERRNO(ENETDOWN, 55),
        KERRNO(EHOSTDOWN, 56),    KERRNO(ECONNABORTED, 57), KERRNO(ENOBUFS, 58),
        KERRNO(EALREADY, 59),     KERRNO(EINPROGRESS, 60),  KERRNO(EMSGSIZE, 61),
        KERRNO(EPROTO, 62),       KERRNO(ENOTSOCK, 63),     KERRNO(EADDRNOTAVAIL, 64),
        KERRNO(ENOTSUP, 41),      KERRNO(EWOULDBLOCK, 12),  KERRNO(EUSERS, 65),
        KERRNO(ENOTBLK, 66),      KERRNO(EPROTONOSUPPORT, 67), KERRNO(EAFNOSUPPORT, 68),
    };
    // Aliases (EWOULDBLOCK, ENOTSUP, ... where they equal another constant)
    // keep the entry of the first name.
    std::vector<KErrnoOffset> unique;
    std::set<int> seen;
    for (const KErrnoOffset& entry : all)
      if (seen.insert(entry.value).second) unique.push_back(entry);
    return unique;
  }();
  return table;
}

std::string KErrnoDictionaryYaml(const std::string& typeName) {
  std::string fileName = typeName + "_translation_dict";
  for (int type = 0; type < KTranslationTypeCount; ++type)
    if (typeName == KTranslationTypeNames[type]) fileName = KTranslationFileNames[type];
  std::ostringstream out;
  out << "# " << typeName << " translation dictionary: this platform's errno values ->\n"
      << "# error offsets, added to a base event code (an action id) to form the\n"
      << "# notice variant that reports the failure.\n"
      << "#\n"
      << "# Form: a stream of YAML documents.\n"
      << "#  - header:        schema_version: 1 (only 1 is accepted), dictionary_version: TEXT\n"
      << "#  - default table: FOREIGN: OFFSET entries that hold for every base code\n"
      << "#  - later documents: event_code: BASE, then FOREIGN: OFFSET entries for that\n"
      << "#    base alone (several documents of one base are merged)\n"
      << "# Keys and offsets are integers; within a table the first entry of a number\n"
      << "# wins. Lookup: the base's table, then the default table; a number 900-999\n"
      << "# found in neither is its own offset, any other gives 1.\n"
      << "#\n"
      << "# GENERATED from the platform's errno constants; do not edit the numbers by\n"
      << "# hand. Regenerate with:\n"
      << "#   test-tool event errno-dict " << typeName << " > config/" << fileName
      << ".yaml\n"
      << "schema_version: 1\n"
      << "dictionary_version: \"1.0.0\"\n"
      << "---\n";
  for (const KErrnoOffset& entry : KErrnoOffsetTable())
    out << entry.value << ": " << entry.offset << "  # " << entry.name << "\n";
  return out.str();
}
