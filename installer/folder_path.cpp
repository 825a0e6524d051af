#include "installer/folder_path.h"

#include <windows.h>

#include <vector>

#include "platform/utils/text.h"

namespace halcyte {
namespace {

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool IsForbidden(wchar_t c) {
  return c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' ||
         c == L'*';
}

// The longest existing beginning of `p` with its short names spelled out,
// followed by the rest as given. Only drive paths: a share would be asked
// over the network.
std::wstring SpellOutShortNames(const std::wstring& p, size_t rootEnd) {
  if (p.size() < 2 || p[1] != L':') return p;
  size_t end = p.size();
  while (end > rootEnd) {
    std::wstring prefix = p.substr(0, end);
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetLongPathNameW(prefix.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n != 0 && n < buffer.size()) {
      std::wstring longer(buffer.data(), n);
      // Only a spelled-out form of the same shape is taken.
      if (longer.size() >= rootEnd && longer.find(L'/') == std::wstring::npos &&
          SameFolderText(longer.substr(0, rootEnd), p.substr(0, rootEnd))) {
        while (longer.size() > rootEnd && longer.back() == L'\\') longer.pop_back();
        return longer + p.substr(end);
      }
      return p;
    }
    size_t cut = p.rfind(L'\\', end - 1);
    if (cut == std::wstring::npos || cut < rootEnd) break;
    end = cut;
  }
  return p;
}

}  // namespace

bool SameFolderText(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         (a.empty() || CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                            static_cast<int>(b.size()), TRUE) == CSTR_EQUAL);
}

bool StartsWithFolderText(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && SameFolderText(text.substr(0, prefix.size()), prefix);
}

bool IsPlainName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (IsForbidden(c) || c == L'\\' || c == L'/') return false;
  }
  if (name.back() == L'.' || name.back() == L' ') return false;
  return !IsDeviceName(name);
}

bool IsDeviceName(const std::wstring& name) {
  // The device part: before the first dot, trailing spaces dropped
  // ("nul .txt" names the device too).
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  static const wchar_t* const kFixed[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kFixed) {
    if (SameFolderText(base, device)) return true;
  }
  if (base.size() == 4 && (SameFolderText(base.substr(0, 3), L"COM") ||
                           SameFolderText(base.substr(0, 3), L"LPT"))) {
    wchar_t d = base[3];
    // Digits, and the superscripts one to three (U+00B9, U+00B2, U+00B3).
    return (d >= L'0' && d <= L'9') || d == 0x00B9 || d == 0x00B2 || d == 0x00B3;
  }
  return false;
}

std::wstring CanonicalFolderW(const std::wstring& text) {
  std::wstring p = text;
  for (wchar_t& c : p) {
    if (c == L'/') c = L'\\';
  }
  size_t rootEnd;
  std::wstring out;
  if (p.size() >= 3 && IsDriveLetter(p[0]) && p[1] == L':' && p[2] == L'\\') {
    rootEnd = 3;
  } else if (p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\') {
    // \\server\share: two plain names ("\\?\" and "\\.\" prefixes fail here).
    size_t server = p.find(L'\\', 2);
    if (server == std::wstring::npos) return std::wstring();
    size_t share = p.find(L'\\', server + 1);
    if (share == std::wstring::npos) return std::wstring();
    if (!IsPlainName(p.substr(2, server - 2)) ||
        !IsPlainName(p.substr(server + 1, share - server - 1))) {
      return std::wstring();
    }
    rootEnd = share + 1;
  } else {
    return std::wstring();
  }
  while (p.size() > rootEnd && p.back() == L'\\') p.pop_back();
  if (p.size() == rootEnd) return std::wstring();  // a root alone
  out = p.substr(0, rootEnd);
  size_t i = rootEnd;
  while (i < p.size()) {
    size_t end = p.find(L'\\', i);
    if (end == std::wstring::npos) end = p.size();
    std::wstring name = p.substr(i, end - i);
    if (!IsPlainName(name)) return std::wstring();
    if (out.size() > rootEnd) out += L'\\';
    out += name;
    i = end + 1;
  }
  std::wstring spelled = SpellOutShortNames(out, rootEnd);
  // What the disk spelled out must still follow the rules.
  if (spelled != out) {
    for (size_t j = rootEnd; j < spelled.size();) {
      size_t end = spelled.find(L'\\', j);
      if (end == std::wstring::npos) end = spelled.size();
      if (!IsPlainName(spelled.substr(j, end - j))) return std::wstring();
      j = end + 1;
    }
  }
  return spelled;
}

bool CanonicalFolder(const std::string& text, std::string* out) {
  std::wstring wide = tessar::utils::Utf8ToWide(text);
  // Text that is not UTF-8 would name another folder than the one given.
  if (wide.empty() || tessar::utils::WideToUtf8(wide) != text) return false;
  std::wstring canonical = CanonicalFolderW(wide);
  if (canonical.empty()) return false;
  *out = tessar::utils::WideToUtf8(canonical);
  return true;
}

}  // namespace halcyte
