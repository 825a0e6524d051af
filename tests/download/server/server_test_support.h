// Access to the loopback test server started by tests/e2e/download_engine.py.
// TOLLIVO_TEST_SERVER is its base URL (http://127.0.0.1:PORT) and
// TOLLIVO_TEST_ROOT the served folder as this process sees it. These tests
// are built into download_server_tests.exe, which only that driver runs; a
// run without the server fails every test instead of passing it unchecked.
#ifndef TESTS_DOWNLOAD_SERVER_SERVER_TEST_SUPPORT_H_
#define TESTS_DOWNLOAD_SERVER_SERVER_TEST_SUPPORT_H_

#include <cstdlib>
#include <string>

#include "download/http_caching.h"
#include "tests/download/file_io.h"
#include "tests/support/scratch_dir.h"

namespace tessweb {
namespace testing_support {

inline const char* ServerBase() { return std::getenv("TOLLIVO_TEST_SERVER"); }

// False for a plain server (nginx) without the fault server's /__log.
inline bool HasRequestLog() { return std::getenv("TOLLIVO_TEST_NO_LOG") == nullptr; }

inline std::string ServedFile(const std::string& name) {
  const char* root = std::getenv("TOLLIVO_TEST_ROOT");
  return tollivo_test::ReadWholeFile(std::string(root ? root : "") + "\\" + name);
}

// The newest line for `path` (JSON) of one of the server's logs, empty when none.
inline std::string LastLineFor(const char* log_path, const std::string& path) {
  tollivo_test::ScratchDir dir;
  std::string file = dir / "log.txt";
  HttpCaching http;
  if (http.Fetch(nullptr, (std::string(ServerBase()) + log_path).c_str(), file.c_str()) != 0)
    return "";
  std::string log = tollivo_test::ReadWholeFile(file);
  std::string key = "\"path\": \"" + path + "\"";
  size_t hit = log.rfind(key);
  if (hit == std::string::npos) return "";
  size_t begin = log.rfind('\n', hit);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return log.substr(begin, log.find('\n', hit) - begin);
}

// The server's newest request log line for `path`.
inline std::string LastLogLine(const std::string& path) { return LastLineFor("/__log", path); }

// How the newest stall on `path` ended: "by" is "client" or "server".
inline std::string LastStallEnd(const std::string& path) {
  return LastLineFor("/__stall_ends", path);
}

// The text of a string field of a JSON log line; "null" when it is null.
inline std::string LogField(const std::string& line, const std::string& name) {
  std::string key = "\"" + name + "\": ";
  size_t at = line.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  if (line.compare(at, 4, "null") == 0) return "null";
  if (line[at] != '"') return line.substr(at, line.find_first_of(",}", at) - at);
  return line.substr(at + 1, line.find('"', at + 1) - at - 1);
}

}  // namespace testing_support
}  // namespace tessweb

#define REQUIRE_TEST_SERVER()                                                           \
  do {                                                                                  \
    if (!::tessweb::testing_support::ServerBase())                                      \
      GTEST_FAIL() << "TOLLIVO_TEST_SERVER not set (run tests/e2e/download_engine.py)"; \
  } while (0)

#endif  // TESTS_DOWNLOAD_SERVER_SERVER_TEST_SUPPORT_H_
