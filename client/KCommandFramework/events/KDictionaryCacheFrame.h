// The frame around a dictionary's cache archive: what makes a damaged cache
// detectable before anything is built from it.
//
// A cache file is the dictionary's Boost binary archive (so it still begins
// with Boost's own header) followed by a fixed trailer:
//
//   bytes   item
//   8       the magic text "KDCACHE1"
//   8       the archive's length in bytes, unsigned, little-endian
//   40      SHA-1 of everything before it (archive, magic, length) as
//           lower-case hexadecimal digits
//
// The reader takes at most kMaxArchiveBytes + the trailer from its stream and
// checks the magic, the length against the bytes it got and the digest before
// the archive is handed on, so a count or length field changed on disk never
// reaches Boost's loaders (which would size their allocations by it) and a
// changed byte anywhere is never accepted silently. Any mismatch throws
// KDictionaryCacheDamaged, which the dictionaries' cache readers answer like
// any refused archive: the cache is discarded and rebuilt from the YAML file.
//
// Called by the cached dictionaries' DoLoadCache / DoSaveCache; no state is
// shared, so any thread may use its own frame.
#pragma once
#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <cstddef>
#include <istream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

// A cache that fails the frame's checks; what() says which check.
class KDictionaryCacheDamaged : public boost::archive::archive_exception {
 public:
  explicit KDictionaryCacheDamaged(const std::string& why)
      : boost::archive::archive_exception(boost::archive::archive_exception::other_exception), mWhy(why) {}
  const char* what() const noexcept override { return mWhy.c_str(); }

 private:
  std::string mWhy;
};

class KDictionaryCacheFrame {
 public:
  // The largest archive written or accepted: far above any dictionary's
  // cache, and small enough that reading a damaged file costs little.
  static constexpr size_t kMaxArchiveBytes = 8u << 20;
  static constexpr size_t kTrailerBytes = 8 + 8 + 40;

  // Reads the whole cache from `in` and checks it; throws
  // KDictionaryCacheDamaged when it is too short, too long, or its trailer
  // doesn't match its bytes.
  explicit KDictionaryCacheFrame(std::istream& in);
  KDictionaryCacheFrame(const KDictionaryCacheFrame&) = delete;
  KDictionaryCacheFrame& operator=(const KDictionaryCacheFrame&) = delete;

  // The checked archive bytes, for a Boost input archive.
  std::istream& Archive() { return mStream; }

  // Writes `archive` followed by its trailer; throws std::length_error for an
  // archive above kMaxArchiveBytes (it would never be accepted).
  static void Write(std::ostream& out, const std::string& archive);

  // Writes `dictionary` as a binary archive (default flags) in its frame,
  // holding `mutex` while the dictionary is serialised. Instantiated where
  // the dictionary's serialization is defined.
  template <class Dictionary, class Mutex>
  static void Save(std::ostream& out, const Dictionary& dictionary, Mutex& mutex) {
    std::ostringstream bytes;
    {
      boost::archive::binary_oarchive archive(bytes);
      std::lock_guard<Mutex> lock(mutex);
      archive << dictionary;
    }
    Write(out, bytes.str());
  }

 private:
  class Bytes : public std::streambuf {
   public:
    void Set(std::string& bytes, size_t length) { setg(&bytes[0], &bytes[0], &bytes[0] + length); }
  };

  std::string mBytes;
  Bytes mBuffer;
  std::istream mStream;
};
