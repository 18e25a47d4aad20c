// DOS file services on files of the host's current directory.
//
// The program reads its files a byte at a time (FileGetc); underneath, the bytes come
// from the host file in blocks of 64 KB, so a song of a megabyte costs some sixteen reads
// instead of a call into the C library for every byte. A seek inside the block in hand
// reads nothing.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core.h"
#include "platform/platform.h"

namespace {
constexpr size_t kBlockBytes = 64 * 1024;
}  // namespace

struct DosFile {
  std::FILE* file;
  std::unique_ptr<uint8_t[]> block;
  long block_start = 0;   // file offset of block[0]
  size_t block_size = 0;  // bytes in the block; 0 when none has been read
  long pos = 0;           // the file position the program sees
  long end = -1;          // the file's size once a read has come short of a block, or -1
};

namespace {

std::string last_failure;
std::vector<pc::FileOpenRecord> opens;
std::string data_folder;

// Whether a missing `name`, opened with `mode`, is looked for in the data folder: read
// only, and a plain name, so that nothing is ever written there and no path is taken
// apart.
bool FromDataFolder(const std::string& name, const char* mode) {
  return !data_folder.empty() && mode[0] == 'r' && std::strchr(mode, '+') == nullptr &&
         !name.empty() && name.find('/') == std::string::npos;
}

// The open(2) flags of an fopen mode ("rb", "w", "a+", ...); -1 for a mode fopen would
// not take either.
int OpenFlags(const char* mode) {
  const bool update = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      return update ? O_RDWR : O_RDONLY;
    case 'w':
      return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
      return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
      return -1;
  }
}

// Only a regular file opens, seen without waiting: a FIFO opens at once (or fails), and
// is then seen for what it is.
std::FILE* OpenRegular(const std::string& host, const char* mode) {
  const int flags = OpenFlags(mode);
  if (flags < 0) {
    last_failure = std::strerror(EINVAL);
    errno = EINVAL;
    return nullptr;
  }
  const int fd = open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    last_failure = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    last_failure = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    last_failure = "not a regular file";
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    last_failure = std::strerror(errno);
    close(fd);
  }
  return file;
}

}  // namespace

namespace pc {

std::string LastFileOpenFailure() {
  return last_failure;
}

const std::vector<FileOpenRecord>& FileOpens() {
  return opens;
}

void ResetFiles(const std::string& folder) {
  opens.clear();
  last_failure.clear();
  data_folder = folder;
}

}  // namespace pc

DosFile* FileOpen(const char* name, const char* mode) {
  pc::SafePoint();
  if (name == nullptr || mode == nullptr) return nullptr;
  last_failure.clear();
  // DOS names separate directories with backslashes; the host wants slashes.
  std::string host(name);
  for (char& c : host)
    if (c == '\\') c = '/';
  std::FILE* file = OpenRegular(host, mode);
  std::string folder;
  const std::string missing = std::strerror(ENOENT);
  if (file == nullptr && last_failure == missing && FromDataFolder(host, mode)) {
    // Missing in both, the current directory's is the one the record names.
    const std::string installed = data_folder + "/" + host;
    last_failure.clear();
    file = OpenRegular(installed, mode);
    if (file != nullptr || last_failure != missing) {
      host = installed;
      folder = data_folder;
    }
  }
  opens.push_back(pc::FileOpenRecord{name, host, mode, last_failure, folder});
  if (file == nullptr) return nullptr;
  // The C library's own buffer would only be copied again: the blocks are read straight.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return new DosFile{file, std::unique_ptr<uint8_t[]>(new uint8_t[kBlockBytes])};
}

int FileSeek(DosFile* file, long offset, int whence) {
  pc::SafePoint();
  if (file == nullptr || (whence != SEEK_SET && whence != SEEK_CUR)) return -1;
  long to = whence == SEEK_SET ? offset : file->pos + offset;
  if (to < 0) return -1;
  file->pos = to;
  return 0;
}

int FileGetc(DosFile* file) {
  pc::SafePoint();
  if (file == nullptr) return -1;
  long at = file->pos - file->block_start;
  if (at < 0 || static_cast<size_t>(at) >= file->block_size) {
    // Outside the block in hand: the block from here on, unless that is past the end.
    if (file->end >= 0 && file->pos >= file->end) return -1;
    file->block_size = 0;
    if (std::fseek(file->file, file->pos, SEEK_SET) != 0) return -1;
    file->block_start = file->pos;
    file->block_size = std::fread(file->block.get(), 1, kBlockBytes, file->file);
    if (file->block_size < kBlockBytes && !std::ferror(file->file)) {
      file->end = file->block_start + static_cast<long>(file->block_size);
    }
    if (file->block_size == 0) return -1;
    at = 0;
  }
  ++file->pos;
  return file->block[static_cast<size_t>(at)];
}

void FileClose(DosFile* file) {
  pc::SafePoint();
  if (file == nullptr) return;
  std::fclose(file->file);
  delete file;
}
