// The package specification (spec.json of the client, gameinfo.json of a
// game package): which files make up a package and which deltas rebuild
// them. ParseSpec turns a parsed JSON document into a PackageSpec;
// reading the document from disk is LoadJsonFile's job (json_file.h), so
// this file stays free of file I/O and Windows headers and builds natively.
//
// Document schema (keys not listed are ignored):
//   { "head": "a.b.c.d", "folders": [ "..." ],
//     "files": { "<relative path>": { "size": <int>, "hash": "<text>",
//                "deltas": [ { "source": "nil"|"<hash>", "name": "<file>",
//                              "size": <int> } ] } } }
// A file's "nil" delta rebuilds it from an empty source; other sources name
// the hash of an earlier content and are kept but not used by the installers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "installer/json_object.h"
#include "installer/package_version.h"

namespace halcyte {

// One way to produce a file: the delta's file name (on the server and on
// disk) and its size in bytes.
struct DeltaEntry {
  std::string name;
  int64_t size = 0;
};

// One target file. A default entry holds hash "nil".
struct FileEntry {
  int64_t size = 0;
  std::string hash = "nil";
  // Keyed by the delta's "source" text as given (case kept).
  std::map<std::string, DeltaEntry> deltas;
};

struct PackageSpec {
  PackageVersion version = 0;        // never 0 in a parsed specification
  std::vector<std::string> folders;  // kept in document order, not acted on
  // Keyed by the lowercased relative path; std::map gives byte-wise order.
  std::map<std::string, FileEntry> files;
  uint64_t totalSize = 0;  // sum of the sizes of the entries in files
};

// Longest file key kept, in bytes; longer member names are cut.
constexpr size_t kMaxFileKeyBytes = 510;

// Fills `spec` from `document`. False (and `spec` cleared) when "head" is
// missing, not a string or version 0, "folders" is present but not an
// array, or "files" is missing or not an object. Files whose own object is
// malformed are dropped and the rest kept.
// The whole document is also rejected when a kept file or delta has a
// negative size, or when a file key could leave the
// target folder once joined to it (IsSafeFileKey) or a kept delta's name
// is not a plain file name (IsPlainFileName): the keys and names become
// paths on the user's disk, and the document comes over the network.
bool ParseSpec(const jansson::JsonObject& document, PackageSpec* spec);

// Fills `entry` from one file object. False (and `entry` reset to size 0,
// empty hash, no deltas) when "size" is not an integer, "hash" not a string
// or "deltas" present but not an array. Delta elements without a string
// "source" are skipped; those without a string "name" and an integer
// "size" are dropped; a later element replaces an earlier one of the same
// source.
bool ParseFileEntry(const jansson::JsonObject& object, FileEntry* entry);

// True when `key` is a relative path that stays below any folder it is
// joined to: not empty, no leading separator (absolute, UNC), no ':'
// (drive, stream), no control character or character that Windows refuses
// in a file name (< > " | ? *), and no segment that is empty or
// made only of dots and spaces (".", "..", and ".. " which Win32 trims
// into ".."). No segment may end in a dot or a space either (Win32 drops
// them, so two keys would name one file) or name a device: con, nul, aux,
// prn, com1 to com9, lpt1 to lpt9, in any case, with or without an
// extension ("nul.txt" opens the null device).
bool IsSafeFileKey(const std::string& key);

// True when `name` is a single plain file name: not empty, no '/', '\\',
// ':', control or reserved character, and a safe segment as for
// IsSafeFileKey.
bool IsPlainFileName(const std::string& name);

}  // namespace halcyte
