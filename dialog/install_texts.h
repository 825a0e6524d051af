// User-visible texts of the install dialog (exact wording; UTF-16 at the view).
#pragma once

namespace halcyte {
namespace texts {

constexpr const wchar_t kWindowTitleUtf16[] = L"托利沃游戏管家——安装";
constexpr const char kWindowTitle[] = "托利沃游戏管家——安装";
constexpr const wchar_t kInstall[] = L"立即安装";
constexpr const wchar_t kLaunch[] = L"现在启动";
constexpr const wchar_t kInstallTo[] = L"安装至 ";
constexpr const wchar_t kAgreement[] = L"点击“立即安装”视为同意";
constexpr const wchar_t kInstallError[] = L"安装出错，请";
constexpr const wchar_t kChange[] = L"更改";
constexpr const wchar_t kTerms[] = L"用户协议";
constexpr const wchar_t kRetry[] = L"点击重试";
constexpr const wchar_t kPreparing[] = L"安装准备中...";
constexpr const wchar_t kClientProgress[] = L"正在安装客户端：";
constexpr const wchar_t kClientDone[] = L"客户端安装完成！";
constexpr const wchar_t kGameProgress[] = L"正在安装《APP_NAME》：";
constexpr const wchar_t kGameDone[] = L"《APP_NAME》安装完成！";
constexpr const wchar_t kChooseFolder[] = L"选择安装路径";
constexpr const wchar_t kCancelQuestion[] = L"是否取消安装";
constexpr const wchar_t kNotice[] = L"提示";
constexpr const wchar_t kFontFace[] = L"Microsoft YaHei";
constexpr const char kFontFaceUtf8[] = "Microsoft YaHei";

constexpr const wchar_t kProductFolder[] = L"TollivoManager";
constexpr const wchar_t kLauncherName[] = L"tollivo.exe";
constexpr const char kTermsPath[] = "/terms.html#installer";
constexpr const char kUninstallKey[] =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TollivoManager";

}  // namespace texts
}  // namespace halcyte
