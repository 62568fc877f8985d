#pragma once

#include "ui/WindowSystem.h"

#include <span>

// The layouts of the program's windows, in dialog units of their dialog font, as plain data: the Qt side
// builds every window from its template, and tests can check ids and texts without a window system.

constexpr int IDC_STATIC = -1;

enum class ECtrlKind { Label, GroupBox, Edit, PasswordEdit, MultiLineView, PushButton, DefPushButton, CheckBox,
                       ListView, Icon, Frame };

enum ECtrlFlags : unsigned {
    CTRL_HIDDEN = 1u << 0,   // hidden at start
    CTRL_DISABLED = 1u << 1, // drawn disabled and cannot be selected; a text view still scrolls its text
    CTRL_RIGHT = 1u << 2,    // right-aligned text
    CTRL_CENTER = 1u << 3,   // centred text
};

// A label or a group box caption names the edit or list that follows it in a layout: screen readers read it
// as that control's name, so keep each caption before the control it describes.
struct CCtrlTemplate {
    int nId;
    ECtrlKind kind;
    const char* pszText; // UTF-8
    int x, y, w, h;      // dialog units
    unsigned nFlags = 0;
    int nMaxLength = 0; // characters an edit accepts; 0 = no limit
};

enum EDialogFlags : unsigned {
    DLG_MINIMIZEBOX = 1u << 0,
    DLG_TOPMOST = 1u << 1,
    DLG_TASKBAR = 1u << 2, // has a taskbar entry of its own
};

struct CDialogTemplate {
    EWindow window;
    const char* pszTitle;
    int w, h;     // dialog units
    int nFontPt;  // point size of the dialog font
    unsigned nFlags;
    std::span<const CCtrlTemplate> controls;
};

const CDialogTemplate& GetDialogTemplate(EWindow window);
// The text that control nCtrl has in the window's layout; empty for an id the layout does not have.
const char* GetTemplateText(EWindow window, int nCtrl);
