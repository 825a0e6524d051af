#include "platform/sys/access.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/sys/file_ops.h"
#include "platform/sys/registry.h"
#include "platform/sys/scoped_handle.h"
#include "platform/utils/text.h"

namespace tessar {
namespace sys {

namespace {

constexpr int kAccessPathUnits = 264;

// The Everyone SID; invalid when it could not be made.
ScopedLocalMem<PSID> EveryoneSid() {
  ScopedLocalMem<PSID> sid;
  if (!ConvertStringSidToSidW(L"S-1-1-0", sid.put())) sid.release();
  return sid;
}

// A copy of `oldAcl` (which may be null) that also gives Everyone
// `permissions`, inherited by sub-containers and objects.
bool AclGrantingEveryone(PACL oldAcl, DWORD permissions, ScopedLocalMem<PACL>& newAcl) {
  ScopedLocalMem<PSID> everyone = EveryoneSid();
  if (!everyone.get()) return false;
  EXPLICIT_ACCESSW entry;
  ZeroMemory(&entry, sizeof(entry));
  entry.grfAccessPermissions = permissions;
  entry.grfAccessMode = SET_ACCESS;
  entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  BuildTrusteeWithSidW(&entry.Trustee, everyone.get());
  // The new ACL holds its own copy of the SID.
  return SetEntriesInAclW(1, &entry, oldAcl, newAcl.put()) == ERROR_SUCCESS;
}

}  // namespace

bool GrantEveryoneDir(const char* path) {
  if (!path || !CreateDirs(path)) return false;
  wchar_t widePath[kAccessPathUnits];
  if (!utils::Utf8ToWideBuffer(path, widePath, kAccessPathUnits)) return false;
  PACL oldAcl = nullptr;  // points into the descriptor
  ScopedLocalMem<PSECURITY_DESCRIPTOR> descriptor;
  if (GetNamedSecurityInfoW(widePath, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &oldAcl, nullptr, descriptor.put()) != ERROR_SUCCESS) {
    return false;
  }
  ScopedLocalMem<PACL> newAcl;
  if (!AclGrantingEveryone(oldAcl, FILE_ALL_ACCESS, newAcl)) return false;
  return SetNamedSecurityInfoW(widePath, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                               nullptr, newAcl.get(), nullptr) == ERROR_SUCCESS;
}

bool GrantEveryoneKey(const char* path) {
  ScopedRegKey key = RegCreate(path, KEY_ALL_ACCESS);
  if (!key) return false;
  PACL oldAcl = nullptr;  // points into the descriptor
  ScopedLocalMem<PSECURITY_DESCRIPTOR> descriptor;
  if (GetSecurityInfo(key.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      &oldAcl, nullptr, descriptor.put()) != ERROR_SUCCESS) {
    return false;
  }
  ScopedLocalMem<PACL> newAcl;
  if (!AclGrantingEveryone(oldAcl, KEY_ALL_ACCESS, newAcl)) return false;
  return SetSecurityInfo(key.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                         newAcl.get(), nullptr) == ERROR_SUCCESS;
}

}  // namespace sys
}  // namespace tessar
