// The recorded dependency versions (cmake/deps-versions.txt, compiled in
// through a generated header) and their upstream part, for the tests that
// check the linked libraries are the ones the build script built.
#pragma once

#include <sstream>
#include <string>

#include "deps_versions_text.h"

namespace tollivo_test {

// The Debian version recorded for a source package ("7.88.1-10+deb12u15"),
// empty when the package is not listed.
inline std::string RecordedDebianVersion(const std::string& package) {
  std::istringstream lines(kDepsVersionsText);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, version;
    if (fields >> name >> version && name == package) return version;
  }
  return std::string();
}

// The upstream part of a Debian version: without the epoch ("1:"), the
// Debian revision (after the last '-') and a repack suffix ("+dfsg", "-dfsg", "~rc").
inline std::string UpstreamPart(std::string version) {
  size_t colon = version.find(':');
  if (colon != std::string::npos) version.erase(0, colon + 1);
  size_t dash = version.rfind('-');
  if (dash != std::string::npos) version.erase(dash);
  size_t suffix = version.find_first_of("+~-");
  if (suffix != std::string::npos) version.erase(suffix);
  return version;
}

inline std::string RecordedUpstreamVersion(const std::string& package) {
  std::string debian = RecordedDebianVersion(package);
  return debian.empty() ? std::string() : UpstreamPart(debian);
}

}  // namespace tollivo_test
