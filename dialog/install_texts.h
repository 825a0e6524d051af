// User-visible texts of the install dialog (exact wording; UTF-16 at the view).
// The product's names and the texts other modes show too are in
// shell/product.h.
#pragma once

#include "shell/product.h"

namespace halcyte {
namespace texts {

constexpr const char kWindowTitle[] = TOLLIVO_DISPLAY_NAME "——安装";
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
constexpr const wchar_t kCancelQuestion[] = L"是否取消安装";
// Names screen readers say for the views that show no text of their own.
constexpr const wchar_t kCloseName[] = L"关闭";
constexpr const wchar_t kProgressName[] = L"安装进度";
// The close button's mark where its picture is not drawn (system colours).
constexpr const wchar_t kCloseMark[] = L"\u00D7";
constexpr const wchar_t kFontFace[] = L"Microsoft YaHei";
constexpr const char kFontFaceUtf8[] = "Microsoft YaHei";

constexpr const char kTermsPath[] = "/terms.html#installer";

}  // namespace texts
}  // namespace halcyte
