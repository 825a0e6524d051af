/*
 * Builds package-server addresses by parsing the base into a Url, appending each path segment
 * through Url::Encode and printing the result; FileUrlIn instead joins an encoded name to a folder
 * address already in text form.
 */
#include "download/package_server.h"

namespace tessweb {

void AppendPathSegment(Url* url, const std::string& segment) {
  if (!url->path.empty()) url->path += "/";
  url->path += Url::Encode(segment);
}

namespace {

bool PackageBase(const char* base, Url* url) {
  if (!url->Parse(base)) return false;
  for (const char* segment : kPackageSegments) AppendPathSegment(url, segment);
  return true;
}

}  // namespace

std::string PackageUrl(const char* base) {
  Url url;
  // A base that fails to parse yields an empty string rather than a partial address, so callers
  // can test for it.
  return PackageBase(base, &url) ? url.ToString() : std::string();
}

std::string PackageFileUrl(const char* base, const std::string& name) {
  Url url;
  if (!PackageBase(base, &url)) return std::string();
  AppendPathSegment(&url, name);
  return url.ToString();
}

std::string FileUrlIn(const std::string& folder, const std::string& name) {
  return folder + "/" + Url::Encode(name);
}

std::string CatalogueUrl(const char* base, const std::string& name) {
  Url url;
  if (!url.Parse(base)) return std::string();
  AppendPathSegment(&url, name);
  return url.ToString();
}

}  // namespace tessweb
