"""The product's names as the registry, the shell and the window titles show
them (shell/product.h and the dialog's texts on the C++ side)."""

UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\TollivoManager"
PRODUCT_KEY = r"HKLM\Software\TollivoManager"
PRODUCT_FOLDER = "TollivoManager"
LAUNCHER = "tollivo.exe"
DISPLAY_NAME = "托利沃游戏管家"
UNINSTALL_LINK = "卸载" + DISPLAY_NAME
SETUP_TITLE = DISPLAY_NAME + "——安装"   # the install dialog's window
NOTICE = "提示"                          # message box title
UNINSTALL = "卸载"                       # -uninstall's message box title
BROWSE = "Browse for Folder"             # the folder chooser under Wine
# The installers' working folders (downloads, block indexes, rebuilt files),
# which only administrators can change: below the machine's application data.
WORK_CLIENT = r"C:\ProgramData\TollivoManager\work\client"
WORK_GAME = r"C:\ProgramData\TollivoManager\work\game"
# Where the package server keeps the client package.
PACKAGE_PATH = "apps/0/master/packages/latest"
