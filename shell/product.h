// The product's identity, written once: registry keys, folder and file names,
// display names and the texts that more than one mode shows. Installers,
// runners and the dialog include this header instead of spelling any of
// these again. UTF-8 source; the L forms are for the Win32 calls.
#pragma once

// Literal forms, for joining into longer literals of either width (and for
// the resource script, which sees only these).
#define TOLLIVO_PRODUCT_FOLDER "TollivoManager"
#define TOLLIVO_DISPLAY_NAME "托利沃游戏管家"

#ifndef RC_INVOKED

namespace halcyte {

// Folder below the chosen install location, the common application data
// folder (logs) and the product key.
constexpr char kProductFolder[] = TOLLIVO_PRODUCT_FOLDER;
constexpr wchar_t kProductFolderW[] = L"" TOLLIVO_PRODUCT_FOLDER;

// The product's entry in the system's list of installed programs.
constexpr char kUninstallKeyPath[] =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" TOLLIVO_PRODUCT_FOLDER;
// The product's own key (LibraryPath of the game library lives here).
constexpr char kProductKeyPath[] = "HKLM\\Software\\" TOLLIVO_PRODUCT_FOLDER;

// The client's launcher in the install folder.
constexpr char kLauncherName[] = "tollivo.exe";
constexpr wchar_t kLauncherNameW[] = L"tollivo.exe";
// The client executable at the top of every package version folder; the
// launcher is a copy of it.
constexpr char kClientExecutable[] = "halcyte_shell.exe";

// Display name of the client (installed-programs list, shortcuts, Start
// menu folder) and the name of the uninstall shortcut.
constexpr wchar_t kProductDisplayName[] = L"" TOLLIVO_DISPLAY_NAME;
constexpr wchar_t kUninstallShortcutName[] = L"卸载" TOLLIVO_DISPLAY_NAME;

// Texts shared by the modes.
constexpr wchar_t kNoticeTitle[] = L"提示";                // message box title
constexpr wchar_t kChooseFolderTitle[] = L"选择安装路径";  // folder chooser

}  // namespace halcyte

#endif  // RC_INVOKED
