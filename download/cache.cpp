/*
 * Streams a response body into a temporary file beside the target and moves it over the target
 * only when Finish succeeds. Open also turns the target's last-write time into HTTP date text for
 * a conditional request. Reopening or destroying the Cache before Finish deletes the temporary
 * file.
 */
#include "download/cache.h"

#include <ctime>

namespace tessweb {

namespace {

constexpr char kTempSuffix[] = ".part";

std::string HttpDate(int64_t unix_seconds) {
  __time64_t t = unix_seconds;
  struct tm utc = {};
  // A failed conversion gives empty text, which leaves the request without If-Modified-Since.
  if (_gmtime64_s(&utc, &t) != 0) return std::string();
  char text[256];
  size_t n = strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, n);
}

}  // namespace

Cache::~Cache() { Discard(); }

void Cache::Discard() {
  if (file_) {
    file_.reset();
    RemoveFile(temp_path_.c_str());
  }
}

bool Cache::Open(const char* path) {
  Discard();
  last_modified_.clear();
  written_ = 0;
  if (!path) return false;
  path_ = path;
  temp_path_ = path_ + kTempSuffix;

  if (FileExists(path)) {
    ScopedFileHandle target = OpenFile(path, false);
    if (!target) return false;
    uint64_t t = GetUnixTime(target.get());
    if (t == 0) t = static_cast<uint64_t>(time(nullptr));
    last_modified_ = HttpDate(static_cast<int64_t>(t));
  }
  file_ = OpenFile(temp_path_.c_str(), true);
  return file_.is_valid();
}

size_t Cache::Write(const char* data, size_t length) {
  if (!file_) return 0;
  // Compared as remaining room, so written_ + length cannot overflow; written_ never exceeds
  // limit_.
  if (length > limit_ - written_) return 0;
  size_t left = length;
  while (left > 0) {
    DWORD done = 0;
    if (!::WriteFile(file_.get(), data, static_cast<DWORD>(left), &done, nullptr) || done == 0) {
      return 0;
    }
    data += done;
    left -= done;
  }
  written_ += length;
  return length;
}

bool Cache::Finish() {
  if (!file_) return false;
  // SetEndOfFile cuts at the current position, which is the body's end since Write only appends.
  if (!::SetEndOfFile(file_.get())) return false;
  int64_t t = static_cast<int64_t>(time(nullptr));
  if (HasHeader("Last-Modified")) t = GetLastModified();
  SetUnixTime(file_.get(), t);
  file_.reset();
  if (!ReplaceWith(temp_path_.c_str(), path_.c_str())) {
    RemoveFile(temp_path_.c_str());
    return false;
  }
  return true;
}

}  // namespace tessweb
