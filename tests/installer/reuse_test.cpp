// Installed copies in the work list (Installer::Prepare with the installed
// version folder, then Apply): a copy that already is the file is copied
// (or kept when it is the target itself) without a delta, a copy with an
// earlier content named as a delta's source makes that delta the one to
// fetch and becomes its source, anything else means the "nil" delta. Deltas
// a row must not use are not written at all, so a row that used one fails.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "installer/file_check.h"
#include "installer/installer.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/log.h"
#include "platform/sys/scoped_handle.h"
#include "platform/utils/text.h"
#include "tests/support/scratch_dir.h"

namespace halcyte {
namespace {

#include "tests/installer/rebuild_fixtures.inc"

using tollivo_test::ReadWholeFile;
using tollivo_test::WriteWholeFile;

std::string Bytes(const unsigned char* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string TextTarget() {
  std::string out;
  for (int i = 0; i < 120; ++i) out += "line " + std::to_string(i) + " of the text fixture\n";
  return out;
}

const std::string kText = TextTarget();
const std::string kOlder = Bytes(kRebuildOlderText, kRebuildOlderTextSize);

class ReuseOnly : public Installer {
 public:
  ReuseOnly() { InitLock(); }
  uint64_t downloadTotal() const { return downloadTotal_; }
  uint64_t writeTotal() const { return writeTotal_; }

 protected:
  StepTable Steps() const override { return StepTable{nullptr, 0, 1}; }
  const char* LogName() const override { return "ReuseOnly"; }
  const char* LogSource() const override { return "tests\\installer"; }
};

// The one file "app\\main.txt" of kText. Its "nil" delta is "nil.xz" and
// its delta from kOlder is "older.xz"; each is written only when `write`
// names it.
PackageSpec TextSpec() {
  PackageSpec spec;
  spec.version = ParseVersion("1.0.0.1");
  FileEntry entry;
  entry.size = static_cast<int64_t>(kText.size());
  entry.hash = kTextSha256;
  entry.deltas["nil"] = DeltaEntry{"nil.xz", static_cast<int64_t>(kRebuildTextDeltaSize)};
  entry.deltas[kOlderTextSha256] =
      DeltaEntry{"older.xz", static_cast<int64_t>(kRebuildTextFromOlderDeltaSize)};
  spec.files["app\\main.txt"] = entry;
  return spec;
}

class ReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = tessar::sys::g_logState;
    logPath_ = dir_ / "logs/test.log";
    std::strcpy(tessar::sys::g_logState.logFilePath, logPath_.c_str());
    tessar::sys::g_logState.logOutputs = tessar::sys::kLogToFile;
    tessar::sys::g_logState.logThreshold = tessar::sys::kLogInfo;
    deltaDir_ = dir_ / "deltas";
    installed_ = dir_ / "inst\\1.0.0.0";
    target_ = dir_ / "inst\\1.0.0.1";
    ASSERT_TRUE(tessar::sys::CreateDirs(deltaDir_));
    ASSERT_TRUE(tessar::sys::CreateDirs(installed_ + "\\app"));
    ASSERT_TRUE(installer_.OpenWorkFolder(dir_ / "work", "test"));
  }
  void TearDown() override { tessar::sys::g_logState = saved_; }

  void WriteDelta(const std::string& name) {
    if (name == "nil.xz") {
      ASSERT_TRUE(WriteWholeFile(deltaDir_ + "\\nil.xz",
                                 Bytes(kRebuildTextDelta, kRebuildTextDeltaSize)));
    }
    if (name == "older.xz") {
      ASSERT_TRUE(WriteWholeFile(
          deltaDir_ + "\\older.xz",
          Bytes(kRebuildTextFromOlderDelta, kRebuildTextFromOlderDeltaSize)));
    }
  }

  std::string Log() const { return ReadWholeFile(logPath_); }

  tollivo_test::ScratchDir dir_;
  tessar::sys::LogState saved_;
  std::string logPath_, deltaDir_, installed_, target_;
  ReuseOnly installer_;
};

// What each installed copy leads to: the delta to fetch ("" for none), and
// that Apply makes the file from exactly that.
TEST_F(ReuseTest, EachInstalledCopyLeadsToItsWayOfMakingTheFile) {
  struct Row {
    const char* name;
    const char* installed;  // content of the installed copy; nullptr: none
    const char* fetched;    // the delta the item downloads; "" none
    bool source;            // rebuilt against a copy of the installed file
    bool copied;            // a copy of the installed file is moved into place
  } rows[] = {
      {"already the file: copied, nothing fetched", "text", "", false, true},
      {"an earlier content named as a source: that delta", "older", "older.xz", true, false},
      {"one byte off the package's hash: the nil delta", "off", "nil.xz", false, false},
      {"one byte longer: the nil delta", "long", "nil.xz", false, false},
      {"missing: the nil delta", nullptr, "nil.xz", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tessar::sys::RemoveTree(target_);
    tessar::sys::RemovePath(deltaDir_ + "\\nil.xz");
    tessar::sys::RemovePath(deltaDir_ + "\\older.xz");
    const std::string copy = installed_ + "\\app\\main.txt";
    tessar::sys::RemovePath(copy);
    if (row.installed != nullptr) {
      std::string content = std::string(row.installed) == "older" ? kOlder : kText;
      if (std::string(row.installed) == "off") content[7] ^= 1;
      if (std::string(row.installed) == "long") content += "x";
      ASSERT_TRUE(WriteWholeFile(copy, content));
    }
    // The counters add up over the passes of one run: this pass's share.
    const uint64_t downloadBefore = installer_.downloadTotal();
    const uint64_t writeBefore = installer_.writeTotal();
    ASSERT_TRUE(installer_.Prepare(target_, "http://h/p", TextSpec(), deltaDir_, installed_));
    const InstallItem& item = installer_.items().at("app\\main.txt");
    const std::string fetched = row.fetched;
    EXPECT_EQ(fetched.empty() ? "" : "http://h/p/" + fetched, item.url);
    EXPECT_EQ(fetched.empty() ? "" : deltaDir_ + "\\" + fetched, item.deltaPath);
    EXPECT_EQ(row.source, !item.sourcePath.empty()) << item.sourcePath;
    EXPECT_EQ(row.copied, !item.copyPath.empty()) << item.copyPath;
    EXPECT_FALSE(item.inPlace);
    const uint64_t deltaSize = fetched.empty()         ? 0
                               : fetched == "nil.xz" ? kRebuildTextDeltaSize
                                                     : kRebuildTextFromOlderDeltaSize;
    EXPECT_EQ(deltaSize, installer_.downloadTotal() - downloadBefore);
    EXPECT_EQ(deltaSize, item.deltaSize);
    EXPECT_EQ(kText.size(), installer_.writeTotal() - writeBefore);
    // Only the delta the item names exists.
    if (!fetched.empty()) WriteDelta(fetched);
    // The installed copy may change after the work list was made: what was
    // checked is the copy in the working folder.
    if (row.installed != nullptr) {
      ASSERT_TRUE(WriteWholeFile(copy, "changed meanwhile"));
    }
    ASSERT_TRUE(installer_.Apply()) << Log();
    EXPECT_TRUE(kText == ReadWholeFile(target_ + "\\app\\main.txt"));
    // Nothing stays in the working folder.
    std::vector<std::string> left;
    tessar::sys::ListDirectory(installer_.workDir(), true, &left, nullptr);
    EXPECT_TRUE(left.empty()) << left.front();
  }
  EXPECT_EQ(std::string::npos, Log().find("[Warning]")) << Log();
}

// The target folder is the installed one: an intact file stays as it is
// (not even rewritten), a damaged one is rebuilt.
TEST_F(ReuseTest, AnIntactTargetStaysAndADamagedOneIsRebuilt) {
  const std::string file = installed_ + "\\app\\main.txt";
  ASSERT_TRUE(WriteWholeFile(file, kText));
  {
    // Held open without write sharing: any rewrite or replacement fails.
    tessar::sys::ScopedFileHandle held(CreateFileW(tessar::utils::Utf8ToWide(file).c_str(),
                                                   GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    ASSERT_TRUE(installer_.Prepare(installed_, "http://h/p", TextSpec(), deltaDir_, installed_));
    const InstallItem& item = installer_.items().at("app\\main.txt");
    EXPECT_TRUE(item.inPlace);
    EXPECT_EQ("", item.url);
    EXPECT_EQ(0u, installer_.downloadTotal());
    ASSERT_TRUE(installer_.Apply()) << Log();
  }
  EXPECT_TRUE(kText == ReadWholeFile(file));

  std::string damaged = kText;
  damaged[0] ^= 1;
  ASSERT_TRUE(WriteWholeFile(file, damaged));
  ASSERT_TRUE(installer_.Prepare(installed_, "http://h/p", TextSpec(), deltaDir_, installed_));
  const InstallItem& item = installer_.items().at("app\\main.txt");
  EXPECT_FALSE(item.inPlace);
  EXPECT_EQ("http://h/p/nil.xz", item.url);
  WriteDelta("nil.xz");
  ASSERT_TRUE(installer_.Apply()) << Log();
  EXPECT_TRUE(kText == ReadWholeFile(file));
}

// Without an installed folder, or with a hash text that is not a SHA-256,
// nothing installed is looked at.
TEST_F(ReuseTest, NoInstalledFolderOrNoHashMeansTheNilDelta) {
  ASSERT_TRUE(WriteWholeFile(installed_ + "\\app\\main.txt", kText));
  ASSERT_TRUE(installer_.Prepare(target_, "http://h/p", TextSpec(), deltaDir_));
  EXPECT_EQ("http://h/p/nil.xz", installer_.items().at("app\\main.txt").url);
  PackageSpec unhashed = TextSpec();
  unhashed.files["app\\main.txt"].hash = "nil";
  ASSERT_TRUE(installer_.Prepare(target_, "http://h/p", unhashed, deltaDir_, installed_));
  EXPECT_EQ("http://h/p/nil.xz", installer_.items().at("app\\main.txt").url);
  EXPECT_TRUE(installer_.items().at("app\\main.txt").copyPath.empty());
}

// The digest of a copy is that of the bytes written to it.
TEST_F(ReuseTest, HashWhileCopyingGivesTheCopysDigest) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>(i * 7);
  ASSERT_TRUE(WriteWholeFile(dir_ / "a.bin", data));
  tessar::sys::ScopedFileHandle in(
      CreateFileW(tessar::utils::Utf8ToWide(dir_ / "a.bin").c_str(), GENERIC_READ,
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  tessar::sys::ScopedFileHandle out(
      CreateFileW(tessar::utils::Utf8ToWide(dir_ / "b.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(in && out);
  uint64_t size = 0;
  std::string copied, whole;
  ASSERT_TRUE(Sha256OfHandle(in.get(), out.get(), &size, &copied));
  out.reset();
  EXPECT_EQ(data.size(), size);
  ASSERT_TRUE(Sha256OfFile(dir_ / "b.bin", &whole));
  EXPECT_EQ(whole, copied);
  EXPECT_TRUE(data == ReadWholeFile(dir_ / "b.bin"));
  // Read again from the start of the same handle: the same digest.
  std::string again;
  ASSERT_TRUE(Sha256OfHandle(in.get(), nullptr, &size, &again));
  EXPECT_EQ(whole, again);
  // A stopped installer reads nothing more.
  std::atomic<bool> cancel{true};
  std::string stopped;
  EXPECT_FALSE(Sha256OfHandle(in.get(), nullptr, &size, &stopped, &cancel));
  EXPECT_EQ("", stopped);
}

}  // namespace
}  // namespace halcyte
