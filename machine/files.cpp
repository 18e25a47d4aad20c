// DOS file services on files of the host's current directory.
#include <cstdio>
#include <string>

#include "core.h"
#include "platform/platform.h"

struct DosFile {
  std::FILE* file;
};

DosFile* FileOpen(const char* name, const char* mode) {
  pc::SafePoint();
  if (name == nullptr || mode == nullptr) return nullptr;
  // DOS names separate directories with backslashes; the host wants slashes.
  std::string host(name);
  for (char& c : host)
    if (c == '\\') c = '/';
  std::FILE* file = std::fopen(host.c_str(), mode);
  if (file == nullptr) return nullptr;
  return new DosFile{file};
}

int FileSeek(DosFile* file, long offset, int whence) {
  pc::SafePoint();
  if (file == nullptr || (whence != SEEK_SET && whence != SEEK_CUR)) return -1;
  return std::fseek(file->file, offset, whence) == 0 ? 0 : -1;
}

int FileGetc(DosFile* file) {
  pc::SafePoint();
  if (file == nullptr) return -1;
  return std::fgetc(file->file);
}

void FileClose(DosFile* file) {
  pc::SafePoint();
  if (file == nullptr) return;
  std::fclose(file->file);
  delete file;
}
