// The runners' wait for an installer's worker, shared by the message-box
// and the silent modes.
#pragma once

#include <cstdint>

#include "platform/sys/alertable.h"

namespace halcyte {

// Polls every 100 ms until the installer reports an error or reaches
// `doneStage`; returns the error (0 when done). Stage and error are single
// words the worker writes: they are read without the installer's lock.
// `observe()` runs once per poll after the error check, also on the poll
// that sees the done stage (the silent modes log their last progress line
// there). The done stage is read before `observe()`: read after it, the
// worker could finish in between and the loop end without an observation
// of the done stage. The sleeps are alertable.
template <typename Installer, typename Observe>
int32_t WaitForInstaller(const Installer& installer, int32_t doneStage, Observe observe) {
  for (;;) {
    if (installer.error() != 0) break;
    const bool done = installer.stage() == doneStage;
    observe();
    if (done) break;
    tessar::sys::AlertableSleep(100);
  }
  return installer.error();
}

template <typename Installer>
int32_t WaitForInstaller(const Installer& installer, int32_t doneStage) {
  return WaitForInstaller(installer, doneStage, [] {});
}

}  // namespace halcyte
