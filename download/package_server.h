// Addresses on the product's package server, built from its base URL
// (TOLLIVO_PACKAGE_SERVER: scheme http, a host, no path).
//
//   <base>/apps/0/master/packages/latest/spec.json   conditional fetch
//   <base>/apps/0/master/packages/latest/<delta>     block download
//   <base>/apps.json, <base>/deps.json               conditional fetch
//
// Pure text logic (no Windows headers).
#ifndef TESSWEB_PACKAGE_SERVER_H_
#define TESSWEB_PACKAGE_SERVER_H_

#include <cstdint>
#include <string>

#include "download/url.h"

namespace tessweb {

constexpr const char* kPackageSegments[] = {"apps", "0", "master", "packages", "latest"};
constexpr char kSpecFileName[] = "spec.json";
constexpr char kAppsCatalogue[] = "apps.json";
constexpr char kDepsCatalogue[] = "deps.json";
// Beside spec.json in a build with signing keys: its detached signature.
constexpr char kSpecSignatureFileName[] = "spec.json.sig";

// Most bytes stored from one fetch: far above any real document, far below
// what would fill a disk if a server (or someone in the way) kept sending.
constexpr uint64_t kMaxSpecBytes = 64ull << 20;
constexpr uint64_t kMaxCatalogueBytes = 16ull << 20;
// A signature is 64 bytes; anything much longer is not one.
constexpr uint64_t kMaxSignatureBytes = 4096;

// Appends "/" (when the path is not empty) and Url::Encode(segment).
void AppendPathSegment(Url* url, const std::string& segment);

// <base>/apps/0/master/packages/latest; empty when `base` does not parse.
std::string PackageUrl(const char* base);
// <base>/apps/0/master/packages/latest/<encoded name>.
std::string PackageFileUrl(const char* base, const std::string& name);
// <folder>/<encoded name>: a file of the package folder whose address is
// already known (the installers' work list); the name stays one path
// segment whatever bytes it holds.
std::string FileUrlIn(const std::string& folder, const std::string& name);
// <base>/<encoded name>, for the catalogue files.
std::string CatalogueUrl(const char* base, const std::string& name);

}  // namespace tessweb

#endif  // TESSWEB_PACKAGE_SERVER_H_
