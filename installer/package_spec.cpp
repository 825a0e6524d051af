/*
 * Turns a parsed JSON package description into a PackageSpec, refusing any name that could not be
 * written as an ordinary file below a target folder. ParseSpec drives the work. It reads the
 * version and collects folders. Then, for each member of "files", it builds a lowercased,
 * length-capped key with FileKeyOf, checks the key with IsSafeFileKey and parses the entry through
 * ParseFileEntry. It checks delta names and sizes before adding the file's size to the running
 * total. IsSafeFileKey and IsPlainFileName share the same segment checks, so both refuse the same
 * device names, dot runs and trailing dots or spaces.
 */
#include "installer/package_spec.h"

namespace halcyte {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Characters no Windows file name may hold (besides separators and ':'):
// a key or delta name with one of them can never be written.
bool IsReserved(unsigned char c) {
  return c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

bool IsOnlyDotsAndSpaces(const std::string& text, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    if (text[i] != '.' && text[i] != ' ') return false;
  }
  return true;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Win32 opens a device for these names, whatever the extension.
bool IsDeviceName(const std::string& text, size_t begin, size_t end) {
  // The dot search can run past this segment, so a dot at or beyond end is ignored. Example: "NUL
  // .txt" is cut to "NUL ", the trailing space is dropped, and "nul" matches.
  size_t dot = text.find('.', begin);
  if (dot != std::string::npos && dot < end) end = dot;
  while (end > begin && text[end - 1] == ' ') --end;
  std::string base;
  for (size_t i = begin; i < end; ++i) base += Lower(text[i]);
  if (base == "con" || base == "nul" || base == "aux" || base == "prn") return true;
  // Only the digits 1 to 9 count here, so "com0" and "lpt10" are ordinary names.
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// One path segment [begin, end) that names an ordinary file or folder.
bool IsSafeSegment(const std::string& text, size_t begin, size_t end) {
  if (begin == end || IsOnlyDotsAndSpaces(text, begin, end)) return false;
  // A trailing dot or space is refused even after other characters, as in "a." or "b ".
  if (text[end - 1] == '.' || text[end - 1] == ' ') return false;
  return !IsDeviceName(text, begin, end);
}

bool HasNegativeSize(const FileEntry& entry) {
  if (entry.size < 0) return true;
  for (const auto& delta : entry.deltas) {
    if (delta.second.size < 0) return true;
  }
  return false;
}

void ClearSpec(PackageSpec* spec) {
  spec->version = 0;
  spec->folders.clear();
  spec->files.clear();
  spec->totalSize = 0;
}

void ResetEntry(FileEntry* entry) {
  entry->size = 0;
  entry->hash.clear();
  entry->deltas.clear();
}

std::string FileKeyOf(const char* name) {
  std::string key(name);
  // The key is cut before lowercasing, and only ASCII A to Z are folded; other bytes stay as
  // given.
  if (key.size() > kMaxFileKeyBytes) key.resize(kMaxFileKeyBytes);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

bool HasOnlyPlainDeltaNames(const FileEntry& entry) {
  for (const auto& delta : entry.deltas) {
    if (!IsPlainFileName(delta.second.name)) return false;
  }
  return true;
}

}  // namespace

bool IsSafeFileKey(const std::string& key) {
  if (key.empty()) return false;
  size_t segment = 0;
  // i runs one past the last character so that the final segment is checked too. "a/" ends in an
  // empty segment and fails, and so does the empty middle segment of "a//b".
  for (size_t i = 0; i <= key.size(); ++i) {
    if (i < key.size()) {
      unsigned char c = static_cast<unsigned char>(key[i]);
      if (c == ':' || IsControl(c) || IsReserved(c)) return false;
      if (c != '/' && c != '\\') continue;
    }
    // A segment ends here (at a separator or the end of the key). The first
    // one being empty means a leading separator: absolute or UNC.
    if (!IsSafeSegment(key, segment, i)) return false;
    segment = i + 1;
  }
  return true;
}

bool IsPlainFileName(const std::string& name) {
  if (!IsSafeSegment(name, 0, name.size())) return false;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\' || c == ':' || IsControl(c) || IsReserved(c)) return false;
  }
  return true;
}

bool ParseFileEntry(const jansson::JsonObject& object, FileEntry* entry) {
  // Reset first, so that a failure on the first check leaves no fields from an earlier use of the
  // entry.
  ResetEntry(entry);
  if (!object.GetInteger("size", &entry->size) || !object.GetString("hash", &entry->hash)) {
    ResetEntry(entry);
    return false;
  }
  jansson::JsonObject deltas;
  // An entry with no "deltas" member at all is valid and has no deltas.
  if (!object.GetMember("deltas", &deltas)) return true;
  if (!deltas.IsArray()) {
    ResetEntry(entry);
    return false;
  }
  for (size_t i = 0, n = deltas.ArraySize(); i < n; ++i) {
    jansson::JsonObject element;
    std::string source;
    if (!deltas.GetAt(i, &element) || !element.GetString("source", &source)) continue;
    // operator[] creates or reuses the slot for this source, and the next line wipes it. If this
    // element then lacks a name or size, the erase removes the source entirely, including what an
    // earlier element had put there.
    DeltaEntry& delta = entry->deltas[source];
    delta = DeltaEntry();
    if (!element.GetString("name", &delta.name) || !element.GetInteger("size", &delta.size)) {
      entry->deltas.erase(source);
    }
  }
  return true;
}

bool ParseSpec(const jansson::JsonObject& document, PackageSpec* spec) {
  ClearSpec(spec);
  std::string head;
  if (!document.GetString("head", &head)) return false;

  jansson::JsonObject folders;
  if (document.GetMember("folders", &folders)) {
    if (!folders.IsArray()) return false;
    for (size_t i = 0, n = folders.ArraySize(); i < n; ++i) {
      jansson::JsonObject element;
      std::string folder;
      if (folders.GetAt(i, &element) && element.GetText(&folder)) {
        spec->folders.push_back(folder);
      }
    }
  }

  // Folders are collected before this check, but a zero version clears them along with everything
  // else.
  spec->version = ParseVersion(head.c_str());
  if (spec->version == 0) {
    ClearSpec(spec);
    return false;
  }

  jansson::JsonObject files;
  if (!document.GetMember("files", &files) || !files.IsObject()) {
    ClearSpec(spec);
    return false;
  }
  for (auto member = files.Members(); !member.Done(); member.Next()) {
    // Example: the members "Bin/App.exe" and "bin/app.exe" both give the key "bin/app.exe".
    std::string key = FileKeyOf(member.Name());
    if (!IsSafeFileKey(key)) {
      ClearSpec(spec);
      return false;
    }
    // Names differing only in case share a key: the later member wins, and
    // the total must not count the replaced entry.
    auto old = spec->files.find(key);
    if (old != spec->files.end()) {
      // The old size was known to be non-negative when it was added, so this subtraction cannot go
      // below zero.
      spec->totalSize -= static_cast<uint64_t>(old->second.size);
      spec->files.erase(old);
    }
    FileEntry& entry = spec->files[key];
    if (!ParseFileEntry(member.Value(), &entry)) {
      // A malformed file object drops only this key. Any earlier entry under the same key was
      // already removed above.
      spec->files.erase(key);
      continue;
    }
    // These checks come after parsing because the delta names and sizes are known only then. One
    // bad entry rejects the whole document.
    if (!HasOnlyPlainDeltaNames(entry) || HasNegativeSize(entry)) {
      ClearSpec(spec);
      return false;
    }
    // The cast keeps the value exactly, since negative sizes were rejected just above.
    spec->totalSize += static_cast<uint64_t>(entry.size);
  }
  return true;
}

}  // namespace halcyte
