// Path checks shared by everything that creates, moves or removes cache
// directories: the signature cache, the per-source cache layout and the
// cache-maintenance run.
//
// Item paths and sources come from the synced trees and from the daemon's job
// settings, and they are joined to cache roots as they come; deletions below
// those roots are recursive. So:
//   - a relative text with a "." or ".." component is refused before it is
//     joined (HasDotComponent);
//   - a tree is removed only when the path itself is no symbolic link and its
//     canonical path lies strictly below the canonical root (RemoveTreeBelow);
//   - directories made for the caches are private to the owner (0700),
//     whatever the process's file-creation mask (MakePrivateDirectory);
//   - a cache folder that already exists is used only when it is this
//     user's and nobody else may change it (CheckPrivateFolders): another
//     user who could create or rename entries in it could plant links that
//     make this process read or overwrite other files;
//   - every level of a cache path, from "/" down, is walked without
//     following a link another user planted before anything is made there
//     (WalkCacheFolder).
//
// Stateless; safe from any thread. Nothing here logs.
#pragma once
#include <string>

namespace KCachePaths {

// True when a component of `path` (the pieces between runs of "/"; leading
// and trailing "/" add none) is "." or "..". The empty text has none.
bool HasDotComponent(const std::string& path);

// The canonical (symbolic links resolved) form of an existing path; false
// when it cannot be resolved (missing, unreadable, too long).
bool Canonical(const std::string& path, std::string& out);

// True when both exist and the canonical path of `path` lies strictly below
// the canonical path of `root` (never equal to it).
bool IsStrictlyBelow(const std::string& path, const std::string& root);

// Removes the directory tree (or the single entry) at `path`, never following
// a symbolic link: a link at `path` is refused, and links inside the tree are
// removed as links. Refused unless `path` lies strictly below `root`.
// 0 on success, ENOENT when nothing is there, EPERM when refused, else the
// error number of the first entry that could not be removed.
int RemoveTreeBelow(const std::string& path, const std::string& root);

// Creates `path` (or, with parentOnly, the directory that holds it) and its
// missing ancestors, each new level with mode 0700 set explicitly. Existing
// levels are left as they are. True when the directory exists afterwards;
// false with errno set when a level could not be made.
bool MakePrivateDirectory(const std::string& path, bool parentOnly);

// Checks every existing folder from `root` down to `path` (both included;
// only `path` when it does not lie below `root`): each must be owned by the
// effective user and give no write access to group or others. A level that
// is a symbolic link counts as the folder it leads to, and the link itself
// must be this user's or root's. Missing levels are passed over (they will
// be made private). 0 when all hold; otherwise EPERM (or the error of a
// level that could not be examined) with `problem` saying which folder and why.
int CheckPrivateFolders(const std::string& root, const std::string& path, std::string& problem);

// Walks the cache folder `path` level by level from "/" (a relative path
// from the working directory), each level opened without following a link
// (openat, O_NOFOLLOW), and judges every level: it must be a folder owned by
// the effective user or root, which neither group nor others may change;
// only a sticky folder above `path`, which the cache merely passes through,
// may be writable by others (as /tmp is). A link above `path` is followed
// when root or the effective user owns it, and the folder it leads to is
// walked the same way; a link at `path` itself is refused, and so is `path`
// when it is not the effective user's. With `create`, each missing level is
// made then and there, 0700 whatever the umask, and judged like the others;
// nothing is made below a level that is refused, so a refused path leaves
// the file system as it was. A level named "." is skipped; ".." goes up to
// the parent of the folder walked so far, which holds no link.
// 0 when every level holds; EPERM when a level is refused (a link, another
// user's, changeable by others); ENOTDIR when one is no folder; ENOENT
// when a level is missing and `create` is off; else the error of a level
// that could not be opened or made. `problem` says which level and why; a
// level refused for its owner is followed by every folder whose owner must
// change for the walk to pass, so that one change of owners mends the path:
// "(to be made user UID's: LEVEL, FOLDER..., PATH and all it holds)", the
// folders below LEVEL on the way that are not allowed either (found without
// following links) and `path` last.
int WalkCacheFolder(const std::string& path, bool create, std::string& problem);

}  // namespace KCachePaths
