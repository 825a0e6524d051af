// xpatch SOURCE DELTA TARGET
// Rebuilds TARGET by applying the XZ-compressed VCDIFF delta DELTA to the
// file SOURCE (an empty file for a delta that carries its whole target).
// Exit code 0 on success, 2 on any failure, with the reason on stderr.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "patch/x_file.h"
#include "patch/patch_message.h"
#include "patch/x_patch.h"
#include "platform/sys/file_ops.h"
#include "platform/utils/text.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 2;

// The C runtime's wide arguments: splitting the command line ourselves
// through shell32 loaded the shell's libraries into every run, about 40 ms
// of start-up under Wine.
std::vector<std::string> Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(tessar::utils::WideToUtf8(argv[i]));
  return args;
}

int Fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "xpatch: %s %s: %s\n", what, path.c_str(),
               xpatch::SystemErrorText(GetLastError()).c_str());
  return kExitFailure;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args = Arguments(argc, argv);
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: xpatch SOURCE DELTA TARGET\n");
    return kExitFailure;
  }
  const std::string& source = args[1];
  const std::string& delta = args[2];
  const std::string& target = args[3];

  int exitCode = kExitSuccess;
  {
    halcyte::XInFile in;
    if (!in.Open(delta.c_str())) return Fail("cannot open the delta", delta);
    halcyte::XOutFile out;
    if (!out.Open(target.c_str())) return Fail("cannot create the target", target);

    xpatch::XPatch patch;
    xpatch::XPatch::Params params;
    params.in = &in;
    params.out = &out;
    params.sourcePath = source.c_str();
    if (!patch.SetStream(source.c_str(), &in, &out)) {
      exitCode = Fail("cannot read the source", source);
    } else if (int result = patch.Patch(&params); result != xpatch::XPatch::kSuccess) {
      std::fprintf(stderr, "xpatch: %s is not a valid delta for %s (result %d)\n", delta.c_str(),
                   source.c_str(), result);
      exitCode = kExitFailure;
    } else if (!out.Finish()) {
      exitCode = Fail("cannot finish the target", target);
    }
  }
  // A half-rebuilt target must not pass for a result.
  if (exitCode != kExitSuccess) tessar::sys::RemovePath(target.c_str());
  return exitCode;
}
