// The install-folder rule: a chosen or registered folder becomes the folder
// the client is installed into.
#include "installer/install_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace halcyte {
namespace {

struct FolderCase {
  const wchar_t* in;
  const wchar_t* out;
};

TEST(InstallFolderRule, Table) {
  const FolderCase cases[] = {
      {L"C:\\Program Files\\TollivoManager", L"C:\\Program Files\\TollivoManager"},
      {L"C:\\Program Files\\tollivomanager", L"C:\\Program Files\\tollivomanager"},
      {L"E:\\x\\TOLLIVOMANAGER", L"E:\\x\\TOLLIVOMANAGER"},
      {L"D:\\Games", L"D:\\Games\\TollivoManager"},
      {L"D:\\", L"D:\\TollivoManager"},
      {L"", L"TollivoManager"},
      // No backslash at all: the last-component test does not apply.
      {L"TollivoManager", L"TollivoManager\\TollivoManager"},
      // A longer or shorter last component is not the product folder.
      {L"D:\\TollivoManager2", L"D:\\TollivoManager2\\TollivoManager"},
      {L"D:\\TollivoManage", L"D:\\TollivoManage\\TollivoManager"},
      {L"D:\\TollivoManager\\", L"D:\\TollivoManager\\TollivoManager"},
  };
  for (const FolderCase& c : cases) {
    EXPECT_EQ(ApplyFolderRule(c.in), c.out) << "input: " << std::wstring(c.in).size();
  }
}

}  // namespace
}  // namespace halcyte
