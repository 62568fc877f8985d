#pragma once

// The control ids of the windows' layouts (ui/DialogTemplates.cpp), one name each. Ids are unique within
// a window only: 1021 is a check box of the settings window and the frame of the history viewer.

// Login window.
constexpr int IDC_USER = 1002;
constexpr int IDC_PASSWORD = 1003;
constexpr int IDC_REMEMBER = 1004;
constexpr int IDC_BTN_LOGIN = 1005;
constexpr int IDC_STATUS = 1007;
// The button of the login and current-warnings windows that opens the tray menu where there is no tray.
constexpr int IDC_BTN_MENU = 1030;

// Current-warnings window.
constexpr int IDC_NO_WARN = 1009;
constexpr int IDC_WARN_TEXT = 1010;
constexpr int IDC_LISTENING = 1011;
constexpr int IDC_BTN_MINI = 1012;
constexpr int IDC_WELCOME = 1013;
constexpr int IDC_BTN_HISTORY = 1014;
constexpr int IDC_COUNTS = 1015;
constexpr int IDC_WARN_HEADING = 1016;

// Settings window.
constexpr int IDC_CHECK_SYS_START = 1017;
constexpr int IDC_CHECK_LOGIN_MINI = 1018;
constexpr int IDC_CHECK_POP_DLG = 1019;
constexpr int IDC_CHECK_PLAY_SOUND = 1020;
constexpr int IDC_CHECK_LOST_POP_DLG = 1021;

// History viewer.
constexpr int IDC_WELCOME_GROUP = 1021;
constexpr int IDC_DETAIL_LABEL = 1022;
constexpr int IDC_LIST_HISTORY = 1024;
constexpr int IDC_WARN_DETAIL = 1025;
constexpr int IDC_SHOW_TIP = 1026;
constexpr int IDC_BTN_READ_ALL = 1027;

// Tray menu commands.
constexpr int ID_MENU_EXIT = 1026;
constexpr int ID_MENU_ABOUT = 1027;
constexpr int ID_MENU_SETTING = 1028;
constexpr int ID_MENU_CHANGE_USER = 1029;
