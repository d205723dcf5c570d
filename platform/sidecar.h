#pragma once
// Files written beside a target and then renamed over it, so that a reader
// sees the old file or the whole new one. The name of such a file is the
// target's name, ".~" and 16 random hex digits; it is created exclusively
// (never an existing name, never through a link) and locked while its
// writer holds it open, so that a file of that form no one locks was left by
// a writer that is gone.
#include <cstdint>
#include <functional>
#include <string>

namespace tv::platform {

// The file a rewrite of path replaces, walked part by part as the kernel
// walks a path, with its folder held open so that the file's open, its
// sidecar and the rename all happen in that folder, whatever takes the
// folder's name meanwhile. Symbolic links are followed in every part (a
// relative link from the link's folder), at most 40 of them; at the last
// part up to a file that is no link or, where that part is no link, does
// not exist. A link is followed only where the kernel's protection of links
// in shared folders would follow it, whether or not the system has that
// protection on: in a sticky world-writable folder only a link owned by the
// writer (the file-system user) or by the folder's owner; another fails
// with EACCES. A link at the last part to no file fails with ENOENT, so
// that a rewrite creates nothing at a name the link chose.
struct Target {
  int folder = -1;   // the folder holding the file, open for reading
  std::string leaf;  // the file's name in it
  std::string path;  // path with the links at its last part followed (for texts)
};
// Returns 0 (out->folder is then the caller's to close) or the errno value
// (ELOOP for too many links).
int ResolveTarget(const char* path, Target* out);

struct Sidecar {
  int fd = -1;       // open for reading and writing, locked
  std::string name;  // the target's name plus the new part, in the folder
};

// Creates an empty sidecar of the file leaf in the open folder. Where like
// is an open descriptor (the old file), the file is created at mode 0600
// and given like's owner, group and mode (mode & 07777) before this
// returns (EPERM where the writer may not give that owner or group: then
// nothing is created); otherwise it has the default mode (0666 less the
// umask). In a sticky world-writable folder an old file owned by neither
// the writer nor the folder's owner is not the writer's to replace (as the
// kernel's protection of regular files there has it): EACCES, and nothing
// is created. Returns 0 or the errno value (a name that exists is never
// opened: another random name is tried; a failing random source ends the
// attempt with its errno value).
int CreateSidecar(int folder, const std::string& leaf, int like, Sidecar* out);

// Gives the sidecar fd like's mode (mode & 07777) again where it lost part
// of it: the system clears the set-user-id and set-group-id bits at a
// write by a user without the privilege to keep them, so a writer calls
// this after its last write. Returns 0 or the errno value.
int RestoreMode(int fd, int like);

// Removes the sidecars of the file leaf in the open folder whose writer is
// gone: regular files of a single link, owned by the owner of the open file
// mine (the target's owner, which a writer gives its sidecar) or by this
// writer's file-system user (a writer killed before it gave its sidecar
// that owner), that no open file locks. Others are left alone.
void RemoveStaleSidecars(int folder, const std::string& leaf, int mine);

// Takes the random part of sidecar names from next (for tests that plant
// files at the names a writer will try); an empty function goes back to the
// system's random source.
void SetSidecarNamesForTesting(std::function<std::uint64_t()> next);

}  // namespace tv::platform
