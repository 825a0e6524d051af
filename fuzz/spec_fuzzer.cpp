// ParseSpec over arbitrary JSON text, through jansson.
//
// Input: byte 0 picks the read size of the callback loader (1..256 bytes
// per Read, or a read error after some bytes); the rest is the document.
//
// Properties:
// - The callback loader (JsonObject::Parse) and the string loader
//   (ParseText) agree on the value, unless the context reported a read
//   error, which fails the parse.
// - A model written from the schema rules, reading jansson directly, gives
//   the same verdict and the same version, folders, files (lowercased keys
//   cut to 510 bytes, later members winning, malformed files dropped),
//   deltas and total.
// - A rejected document leaves the spec cleared.
// - Safety: every accepted file key, joined to a target folder and
//   normalised, stays strictly inside that folder, with no segment that
//   Win32 would trim into "." or ".." and no drive or stream colon; every
//   accepted delta name is a single plain file name, and the address the
//   work list gives it (FileUrlIn below the package folder) keeps it in one
//   path segment that decodes back to the name. No accepted segment ends in
//   a dot or a space or names a device; no kept size is negative.
#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "download/package_server.h"
#include "download/url.h"
#include "fuzz_check.h"
#include "installer/json_object.h"
#include "installer/package_spec.h"
#include "platform/sys/path.h"

namespace {

using halcyte::DeltaEntry;
using halcyte::FileEntry;
using halcyte::PackageSpec;

class MemoryContext : public jansson::JsonObject::ParseContext {
 public:
  MemoryContext(const std::string& text, size_t piece, size_t failAt)
      : text_(text), piece_(piece), failAt_(failAt) {}
  size_t Read(void* buffer, size_t size) override {
    if (at_ >= failAt_) return kReadError;
    size_t n = text_.size() - at_;
    if (n > size) n = size;
    if (n > piece_) n = piece_;
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return n;
  }
  bool failed() const { return at_ >= failAt_; }

 private:
  const std::string& text_;
  size_t piece_;
  size_t failAt_;
  size_t at_ = 0;
};

// --- the model, straight from the schema rules -------------------------

const char* StringOf(json_t* object, const char* key) {
  json_t* v = json_is_object(object) ? json_object_get(object, key) : nullptr;
  return json_is_string(v) ? json_string_value(v) : nullptr;
}

bool IntegerOf(json_t* object, const char* key, int64_t* out) {
  json_t* v = json_is_object(object) ? json_object_get(object, key) : nullptr;
  if (!json_is_integer(v)) return false;
  *out = json_integer_value(v);
  return true;
}

bool ModelFile(json_t* object, FileEntry* entry) {
  *entry = FileEntry();
  const char* hash = StringOf(object, "hash");
  if (!IntegerOf(object, "size", &entry->size) || hash == nullptr) return false;
  entry->hash = hash;
  json_t* deltas = json_is_object(object) ? json_object_get(object, "deltas") : nullptr;
  if (deltas == nullptr) return true;
  if (!json_is_array(deltas)) return false;
  for (size_t i = 0; i < json_array_size(deltas); ++i) {
    json_t* element = json_array_get(deltas, i);
    const char* source = StringOf(element, "source");
    if (source == nullptr) continue;
    DeltaEntry delta;
    const char* name = StringOf(element, "name");
    if (name != nullptr && IntegerOf(element, "size", &delta.size)) {
      delta.name = name;
      entry->deltas[source] = delta;
    } else {
      entry->deltas.erase(source);
    }
  }
  return true;
}

bool ModelDevice(const std::string& segment) {
  std::string base = segment.substr(0, segment.find('.'));
  base.erase(base.find_last_not_of(' ') + 1);
  for (char& c : base) c = (c >= 'A' && c <= 'Z') ? c + 32 : c;
  static const char* const kDevices[] = {
      "con",  "nul",  "aux",  "prn",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
      "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  for (const char* device : kDevices) {
    if (base == device) return true;
  }
  return false;
}

// Segments that are empty, only dots and spaces, end in a dot or a space or
// name a device, a colon, a control byte, one of < > " | ? * or a leading
// separator make a key unsafe; likewise for delta names.
bool ModelSafeKey(const std::string& key) {
  if (key.empty()) return false;
  std::string segment;
  for (size_t i = 0; i <= key.size(); ++i) {
    char c = i < key.size() ? key[i] : '/';
    if (c == '/' || c == '\\') {
      if (segment.find_first_not_of(". ") == std::string::npos) return false;
      if (segment.back() == '.' || segment.back() == ' ' || ModelDevice(segment)) return false;
      segment.clear();
      continue;
    }
    if (c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    if (std::strchr("<>\"|?*", c) != nullptr && c != '\0') return false;
    segment += c;
  }
  return true;
}

bool ModelPlainName(const std::string& name) {
  return name.find_first_of("/\\") == std::string::npos && ModelSafeKey(name);
}

bool ModelSpec(json_t* document, PackageSpec* spec) {
  *spec = PackageSpec();
  const char* head = StringOf(document, "head");
  if (head == nullptr) return false;
  json_t* folders = json_object_get(document, "folders");
  if (folders != nullptr && !json_is_array(folders)) return false;
  spec->version = halcyte::ParseVersion(head);
  if (spec->version == 0) return false;
  json_t* files = json_object_get(document, "files");
  if (!json_is_object(files)) return false;
  for (size_t i = 0; i < json_array_size(folders); ++i) {
    json_t* f = json_array_get(folders, i);
    if (json_is_string(f)) spec->folders.push_back(json_string_value(f));
  }
  for (void* it = json_object_iter(files); it; it = json_object_iter_next(files, it)) {
    std::string key = std::string(json_object_iter_key(it)).substr(0, 510);
    for (char& c : key) c = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (!ModelSafeKey(key)) return false;
    spec->files.erase(key);
    FileEntry entry;
    if (!ModelFile(json_object_iter_value(it), &entry)) continue;
    if (entry.size < 0) return false;
    for (const auto& delta : entry.deltas) {
      if (!ModelPlainName(delta.second.name) || delta.second.size < 0) return false;
    }
    spec->files[key] = entry;
  }
  for (const auto& file : spec->files) spec->totalSize += static_cast<uint64_t>(file.second.size);
  return true;
}

// --- the checks ---------------------------------------------------------

bool SameDeltas(const std::map<std::string, DeltaEntry>& a,
                const std::map<std::string, DeltaEntry>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.name != j->second.name ||
        i->second.size != j->second.size) {
      return false;
    }
  }
  return true;
}

void CheckInsideTarget(const std::string& key) {
  static const char kTarget[] = "C:\\Program Files\\Tollivo Manager\\1.2.3.4";
  static const std::string kPrefix = "C:/Program Files/Tollivo Manager/1.2.3.4/";
  // The installers join with a backslash; the file layer normalises.
  std::string joined = tessar::sys::JoinPath({kTarget, key.c_str()});
  std::string raw = std::string(kTarget) + "\\" + key;
  std::vector<char> normal(raw.size() + 1);
  unsigned n =
      tessar::sys::NormalizePath(static_cast<unsigned>(normal.size()), raw.c_str(), normal.data());
  FUZZ_CHECK_EQ(std::string(normal.data(), n), joined);
  if (joined.compare(0, kPrefix.size(), kPrefix) != 0 || joined.size() == kPrefix.size()) {
    std::fprintf(stderr, "key %s escapes: %s\n", fuzz::Show(key).c_str(),
                 fuzz::Show(joined).c_str());
    FUZZ_CHECK(!"accepted file key leaves the target folder");
  }
  std::string rest = joined.substr(kPrefix.size());
  FUZZ_CHECK(rest.find(':') == std::string::npos);
  size_t start = 0;
  for (;;) {
    size_t slash = rest.find('/', start);
    std::string segment = rest.substr(start, slash == std::string::npos ? slash : slash - start);
    // Win32 drops trailing dots and spaces: what remains must be a name.
    FUZZ_CHECK(segment.find_first_not_of(". ") != std::string::npos);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

void CheckDeltaName(const std::string& name) {
  FUZZ_CHECK(halcyte::IsPlainFileName(name));
  FUZZ_CHECK(name.find_first_of("/\\:") == std::string::npos);
  FUZZ_CHECK(name.find_first_not_of(". ") != std::string::npos);
  std::string dir = "C:/Program Files/Tollivo Manager/install";
  FUZZ_CHECK_EQ(tessar::sys::JoinPath({dir.c_str(), name.c_str()}), dir + "/" + name);

  // The address the work list builds for it, as Installer::Prepare does.
  static const std::string kFolder = tessweb::PackageUrl("http://127.0.0.1:8750");
  std::string address = tessweb::FileUrlIn(kFolder, name);
  FUZZ_CHECK(address.compare(0, kFolder.size() + 1, kFolder + "/") == 0);
  std::string segment = address.substr(kFolder.size() + 1);
  FUZZ_CHECK(segment.find_first_of("/?#") == std::string::npos);
  FUZZ_CHECK_EQ(tessweb::Url::Decode(segment), name);
  tessweb::Url url;
  FUZZ_CHECK(url.Parse(address.c_str()));
  FUZZ_CHECK(url.query.empty() && url.fragment.empty());
  FUZZ_CHECK_EQ(url.path, tessweb::Url(kFolder.c_str()).path + "/" + segment);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  unsigned pick = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  jansson::JsonObject fromText;
  fromText.ParseText(text.c_str());

  // Read sizes 1..64 mostly; the top picks fail the read after a while.
  size_t piece = (pick & 63) + 1;
  size_t failAt = pick >= 0xF0 ? (pick & 15) * 7 : static_cast<size_t>(-1);
  MemoryContext context(text, piece, failAt);
  jansson::JsonObject fromContext;
  bool parsed = fromContext.Parse(context);
  if (context.failed()) {
    FUZZ_CHECK(!parsed && fromContext.IsEmpty());
  } else if (text.find('\0') == std::string::npos) {
    FUZZ_CHECK_EQ(parsed, !fromText.IsEmpty());
    if (parsed) FUZZ_CHECK(json_equal(fromText.get(), fromContext.get()));
  }
  if (fromText.IsEmpty()) return 0;

  PackageSpec spec;
  spec.version = 7;
  spec.folders.push_back("stale");
  spec.files["stale"] = FileEntry();
  spec.totalSize = 99;
  bool ok = halcyte::ParseSpec(fromText, &spec);

  PackageSpec model;
  bool modelOk = ModelSpec(fromText.get(), &model);
  FUZZ_CHECK_EQ(ok, modelOk);
  if (!ok) {
    FUZZ_CHECK(spec.version == 0 && spec.folders.empty() && spec.files.empty() &&
               spec.totalSize == 0);
    return 0;
  }

  FUZZ_CHECK(spec.version != 0);
  FUZZ_CHECK_EQ(spec.version, model.version);
  FUZZ_CHECK(spec.folders == model.folders);
  FUZZ_CHECK_EQ(spec.files.size(), model.files.size());
  FUZZ_CHECK_EQ(spec.totalSize, model.totalSize);
  for (auto i = spec.files.begin(), j = model.files.begin(); i != spec.files.end(); ++i, ++j) {
    FUZZ_CHECK_EQ(i->first, j->first);
    FUZZ_CHECK_EQ(i->second.size, j->second.size);
    FUZZ_CHECK_EQ(i->second.hash, j->second.hash);
    FUZZ_CHECK(SameDeltas(i->second.deltas, j->second.deltas));

    const std::string& key = i->first;
    FUZZ_CHECK(key.size() <= halcyte::kMaxFileKeyBytes);
    FUZZ_CHECK(key.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos);
    FUZZ_CHECK(i->second.size >= 0);
    CheckInsideTarget(key);
    for (const auto& delta : i->second.deltas) CheckDeltaName(delta.second.name);
  }
  return 0;
}
