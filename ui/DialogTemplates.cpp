/*
 * Holds each window's layout as constant tables, and kTemplates ties every EWindow to its title,
 * size, font, flags and controls. GetDialogTemplate finds a window's entry by a linear search.
 * GetTemplateText looks inside that entry for the text a control id had at build time. Control ids
 * are written as numbers here and must match the names in ui/ControlIds.h.
 */
#include "ui/DialogTemplates.h"

#include "app/ProgramVersion.h"

namespace {
using K = ECtrlKind;

// The version line is joined with VORN_VERSION at compile time by string literal concatenation.
const CCtrlTemplate kAboutControls[] = {
    {IDC_STATIC, K::Icon, "", 11, 17, 21, 20},
    {IDC_STATIC, K::Label, "Orvane监控 Linux 告警客户端", 53, 19, 160, 8},
    {IDC_STATIC, K::Label, "版本 " VORN_VERSION, 53, 33, 160, 8},
    {IDOK, K::DefPushButton, "确定", 175, 60, 50, 14},
};

// The user name edit takes at most 32 characters and the password edit at most 16.
const CCtrlTemplate kLoginControls[] = {
    {IDC_STATIC, K::Label, "用户名：", 27, 23, 33, 8},
    {1002, K::Edit, "", 73, 20, 119, 16, 0, 32},
    {IDC_STATIC, K::Label, "密 码：", 27, 49, 33, 8},
    {1003, K::PasswordEdit, "", 73, 49, 119, 16, 0, 16},
    {1004, K::CheckBox, "记住密码，下次自动登录，有效期30天", 52, 76, 152, 10},
    {1005, K::DefPushButton, "登 录", 65, 101, 118, 20},
    {1007, K::Label, "", 26, 135, 198, 13, CTRL_CENTER},
    // The tray menu's commands, for desktops without a tray: shown only there.
    {1030, K::PushButton, "菜 单", 199, 4, 34, 14, CTRL_HIDDEN},
};

// The heading (1016) and warning text (1010) start hidden and the no-warnings line (1009) shows.
// The sample counts text of 1015 is replaced by UpdateWarnCount.
const CCtrlTemplate kWaitControls[] = {
    {1013, K::GroupBox, "欢迎", 7, 6, 215, 172},
    {1016, K::Label, "收到以下告警，请即时登录网站控制台处理：", 21, 22, 174, 11, CTRL_HIDDEN},
    {1010, K::MultiLineView, "", 21, 38, 185, 114, CTRL_HIDDEN | CTRL_DISABLED},
    {1009, K::Label, "恭喜您，最近 10 分钟内暂无监控告警", 48, 51, 150, 11},
    {IDC_STATIC, K::GroupBox, "", 21, 157, 192, 20},
    {1011, K::Label, "告警监听中......", 25, 164, 82, 8},
    {1015, K::Label, "10 条告警历史，5 条未读", 109, 164, 99, 8, CTRL_RIGHT},
    {1012, K::PushButton, "最小化到托盘", 41, 187, 114, 18},
    {1014, K::PushButton, "查看告警历史", 163, 187, 60, 18},
    {1030, K::PushButton, "菜 单", 7, 187, 30, 18, CTRL_HIDDEN},
};

const CCtrlTemplate kSettingControls[] = {
    {1017, K::CheckBox, "开机自动运行Orvane告警客户端", 27, 11, 150, 10},
    {1018, K::CheckBox, "登录后最小化到托盘", 27, 25, 150, 10},
    {1019, K::CheckBox, "收到告警后自动弹窗显示告警信息", 27, 39, 150, 10},
    {1020, K::CheckBox, "收到告警后播放提示音", 27, 53, 150, 10},
    {1021, K::CheckBox, "与服务器连接丢失时，弹出提示窗口", 27, 67, 150, 10},
    {IDOK, K::DefPushButton, "保 存", 52, 150, 42, 18},
    {IDCANCEL, K::PushButton, "取 消", 115, 150, 43, 18},
};

// Here 1021 is the group box, not the settings check box of the same id. The tip label 1026 is
// overwritten with the configured limit when the viewer opens.
const CCtrlTemplate kHistoryControls[] = {
    {1021, K::GroupBox, "欢迎", 7, 5, 188, 153},
    {1022, K::Label, "所选告警信息如下：", 19, 19, 153, 9},
    {1025, K::MultiLineView, "", 19, 33, 165, 113, CTRL_DISABLED},
    {IDC_STATIC, K::GroupBox, "最近告警历史列表", 197, 5, 163, 229},
    {1024, K::ListView, "", 199, 14, 161, 219},
    {1026, K::Label, "此处只展示最近  20 条告警记录", 12, 172, 110, 8},
    {IDC_STATIC, K::Label, "更多告警信息请上控制台查看 >>>>>>", 12, 189, 126, 8},
    {IDC_STATIC, K::Frame, "", 143, 168, 51, 36},
    {IDOK, K::PushButton, "确 定", 20, 218, 110, 18},
    {1027, K::PushButton, "全部置为已读", 137, 218, 56, 18},
};

// The About template comes first because GetDialogTemplate falls back to entry 0.
const CDialogTemplate kTemplates[] = {
    {EWindow::About, "关于-Orvane监控系统告警客户端", 232, 81, 9, 0, kAboutControls},
    {EWindow::Login, "Orvane监控系统告警客户端-登录", 239, 161, 9, DLG_MINIMIZEBOX | DLG_TOPMOST | DLG_TASKBAR,
     kLoginControls},
    {EWindow::Wait, "Orvane监控系统告警客户端-当前告警", 231, 212, 10, DLG_MINIMIZEBOX | DLG_TOPMOST, kWaitControls},
    {EWindow::Setting, "Orvane监控系统告警客户端 - 设 置", 210, 175, 10, 0, kSettingControls},
    {EWindow::History, "Orvane监控系统告警客户端-告警历史查看", 367, 243, 10, 0, kHistoryControls},
};
} // namespace

const CDialogTemplate& GetDialogTemplate(EWindow window)
{
    for (const CDialogTemplate& t : kTemplates)
        if (t.window == window)
            return t;
    // An EWindow with no entry gets the About layout rather than a failure.
    return kTemplates[0];
}

const char* GetTemplateText(EWindow window, int nCtrl)
{
    // The first control with the id wins. Because every IDC_STATIC shares -1, asking the About
    // layout for IDC_STATIC returns the icon's empty text.
    for (const CCtrlTemplate& c : GetDialogTemplate(window).controls)
        if (c.nId == nCtrl)
            return c.pszText;
    return "";
}
