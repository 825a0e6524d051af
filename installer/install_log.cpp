/*
 * Writes one warning-level log record that carries the caller's fixed source tag and line.
 */
#include "installer/install_log.h"

#include "platform/sys/log.h"

namespace halcyte {

void InstallLogWarning(const char* source, int line, const std::string& text) {
  tessar::sys::LogMessage(tessar::sys::kLogWarning, source, line).stream() << text;
}

}  // namespace halcyte
