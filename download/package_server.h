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

#include <string>

#include "download/url.h"

namespace tessweb {

constexpr const char* kPackageSegments[] = {"apps", "0", "master", "packages", "latest"};
constexpr char kSpecFileName[] = "spec.json";
constexpr char kAppsCatalogue[] = "apps.json";
constexpr char kDepsCatalogue[] = "deps.json";

// Appends "/" (when the path is not empty) and Url::Encode(segment).
void AppendPathSegment(Url* url, const std::string& segment);

// <base>/apps/0/master/packages/latest; empty when `base` does not parse.
std::string PackageUrl(const char* base);
// <base>/apps/0/master/packages/latest/<encoded name>.
std::string PackageFileUrl(const char* base, const std::string& name);
// <base>/<encoded name>, for the catalogue files.
std::string CatalogueUrl(const char* base, const std::string& name);

}  // namespace tessweb

#endif  // TESSWEB_PACKAGE_SERVER_H_
