/*
 * Appends the product folder name to a path unless its last component already is that name (ASCII
 * letters compared without case), so applying the rule twice changes nothing.
 */
#include "installer/install_folder.h"

#include "shell/product.h"

namespace halcyte {
namespace {

wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c; }

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return i == a.size() && b[i] == 0;
}

}  // namespace

std::wstring ApplyFolderRule(const std::wstring& path) {
  size_t slash = path.rfind(L'\\');
  if (slash != std::wstring::npos && EqualsNoCase(path.substr(slash + 1), kProductFolderW)) {
    return path;
  }
  std::wstring out = path;
  // A trailing separator is not doubled: "D:\Games\" becomes "D:\Games\" followed by the folder
  // name.
  if (!out.empty() && out.back() != L'\\') out += L'\\';
  out += kProductFolderW;
  return out;
}

}  // namespace halcyte
