// An output a tool writes from start to end in one go (a picture, a rendered song), made
// so that a failed write destroys nothing the tool did not make:
// - where nothing is yet, the file is created, and removed again when the writing fails;
// - an existing regular file (also one a symbolic link names) keeps its contents until the
//   new ones are complete: they go to a new file beside it, with its permissions, which
//   then takes its name;
// - anything else (a device, a FIFO) is written as it is, never cut, never removed.
//
//   host::WholeFile out;
//   if (!out.Begin(path, &error)) ...                 // nothing was touched
//   write the bytes to out.WritePath() (opening it with truncation is safe)
//   on success: out.Commit(&error); on failure: error += out.Abandon();
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace host {

// Whether `a` and `b` name one existing file, by its device and inode: the same path
// spelled another way, a symbolic link to it or a hard link. A tool that wrote its output
// over its input would destroy what it reads.
inline bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

class WholeFile {
 public:
  WholeFile() = default;
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  ~WholeFile() { Abandon(); }

  // Decides where the bytes go. False, with "PATH: cannot be created (why)" or "PATH:
  // cannot be written (why)" in `error`, when they cannot go there; nothing is changed
  // then. `reserved`: the path is a file this run made for these bytes (an empty one
  // that holds a name), written in place and removed when the writing fails.
  bool Begin(const std::string& path, std::string* error, bool reserved = false) {
    Abandon();
    path_ = path;
    if (reserved) {
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) return Refuse("cannot be written", errno, error);
      return Made(fd, path, kCreated);
    }
    for (int tries = 0; tries < 10; ++tries) {
      struct stat st {};
      if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return Refuse("cannot be created", errno, error);
        // A dangling link names a file that is not there: writing through it would create
        // the file somewhere else. Only a path with nothing at all is created.
        struct stat link {};
        if (lstat(path.c_str(), &link) == 0) {
          *error = path + ": cannot be created (a symbolic link to nothing)";
          return false;
        }
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;  // made by someone else just now: look again
        if (fd < 0) return Refuse("cannot be created", errno, error);
        return Made(fd, path, kCreated);
      }
      if (S_ISDIR(st.st_mode)) return Refuse("cannot be created", EISDIR, error);
      if (!S_ISREG(st.st_mode)) {
        write_path_ = path;
        kind_ = kInPlace;
        return true;
      }
      // The file must be one this user may write, as if it were written in place.
      const int probe = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
      if (probe < 0) return Refuse("cannot be written", errno, error);
      close(probe);
      char resolved[PATH_MAX];
      if (realpath(path.c_str(), resolved) == nullptr)
        return Refuse("cannot be written", errno, error);
      target_ = resolved;
      const size_t slash = target_.rfind('/');
      std::string beside =
          target_.substr(0, slash + 1) + "." + target_.substr(slash + 1) + ".XXXXXX";
      const int fd = mkostemp(beside.data(), O_CLOEXEC);
      if (fd < 0) return Refuse("cannot be replaced (no new file beside it)", errno, error);
      (void)fchmod(fd, st.st_mode & 07777);
      return Made(fd, beside, kBeside);
    }
    return Refuse("cannot be created", EEXIST, error);
  }

  // Where the bytes go: the new file, the one beside the existing file, or the device.
  const std::string& WritePath() const { return write_path_; }

  // The bytes are all written and their file closed: the file takes its name. False, with
  // "PATH: cannot be written (why)" in `error`, when it cannot (nothing is left of the
  // new file then, and the existing one is as it was).
  bool Commit(std::string* error) {
    if (kind_ == kBeside) {
      // On the disk before it takes the name, so that a crash leaves the old file or the
      // new one, never an empty one.
      const int fd = open(write_path_.c_str(), O_RDONLY | O_CLOEXEC);
      const bool synced = fd >= 0 && fsync(fd) == 0;
      const int sync_errno = errno;
      if (fd >= 0) close(fd);
      if (!synced || !Ours() || rename(write_path_.c_str(), target_.c_str()) != 0) {
        const int why = !synced ? sync_errno : errno;
        *error = path_ + ": cannot be written (" + std::strerror(why) + ")" + Abandon();
        return false;
      }
    }
    kind_ = kNone;
    return true;
  }

  // The writing failed: removes what this run made, and returns the end of the failure's
  // message: empty when nothing is left at the path or it is as it was, or says that what
  // was there before is left there.
  std::string Abandon() {
    const Kind kind = kind_;
    kind_ = kNone;
    switch (kind) {
      case kCreated:
      case kBeside:
        if (Ours()) unlink(write_path_.c_str());
        return kind == kCreated ? "" : "; the file that was there is left as it was";
      case kInPlace:
        return "; it is not a regular file: left in place";
      case kNone:
        break;
    }
    return "";
  }

 private:
  enum Kind { kNone, kCreated, kBeside, kInPlace };

  bool Refuse(const char* what, int why, std::string* error) {
    *error = path_ + ": " + what + " (" + std::strerror(why) + ")";
    return false;
  }

  // Remembers the file this run made by its identity, so that only that very file is
  // ever removed, even if something else took its name since.
  bool Made(int fd, const std::string& path, Kind kind) {
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    write_path_ = path;
    kind_ = kind;
    return true;
  }

  bool Ours() const {
    struct stat st {};
    return lstat(write_path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
  }

  std::string path_;        // as the user named it
  std::string target_;      // the existing file, links resolved
  std::string write_path_;  // where the bytes go
  Kind kind_ = kNone;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace host
