#pragma once

// The program's string table. Entries are the texts the user sees, in UTF-8 (the screen's encoding);
// 109 and 110 are names of stored data and stay ASCII. Entries with %s or %d are printf formats.
// Entry 102 is not a string (the number names the login window's dialog resource).

constexpr const char* IDS_ABOUTBOX = "关于 Orvane监控告警客户端(&A)...";                           // 101
constexpr const char* IDS_SOCKET_INIT_FAILED = "Windows 通信端口初始化失败。";                     // 103
constexpr const char* IDS_ALREADY_RUNNING = "只允许同时运行一个实例，已有实例在执行";               // 104
constexpr const char* IDS_OLE_INIT_FAILED = "OLE 程序初始化失败。请确认 OLE 库程序是正确的版本。"; // 105
constexpr const char* IDS_USER_PASS_ERROR = "用户名或密码错误！";                                  // 106
constexpr const char* IDS_SERVER_ERROR = "服务器错误，请稍候再试";                                 // 107
constexpr const char* IDS_CLOCK_ERROR = "登录错误，请检查您的系统时间是否正确";                     // 108
constexpr const char* IDS_SETTINGS_KEY = "Software\\vornNotify\\";                                 // 109
constexpr const char* IDS_HISTORY_MAGIC = "518)q947!@#%#@%630274%8^19";                            // 110
constexpr const char* IDS_TIP_OFFLINE_ENV = "Orvane监控\n运行环境：%s \n - 未登录";                 // 111
constexpr const char* IDS_TIP_OFFLINE = "Orvane监控\n - 未登录";                                    // 112
constexpr const char* IDS_TIP_ONLINE_ENV = "Orvane监控\n运行环境：%s \n已登录：%s\n告警监听中 ...";  // 113
constexpr const char* IDS_TIP_ONLINE = "Orvane监控\n已登录：%s\n告警监听中 ...";                    // 114
constexpr const char* IDS_SAVE_LOGIN_FAILED = "保存登录信息到设置文件失败！";                       // 115
constexpr const char* IDS_AUTOSTART_FAILED =
    "Orvane监控告警客户端设置开机自动启动失败，无法写入桌面的自动启动文件，请检查磁盘空间和文件夹权限"; // 116
constexpr const char* IDS_SERVER_LOST = "与服务器连接丢失，请检查网络状态";                         // 117
constexpr const char* IDS_LOGIN_TIMEOUT = "登录超时，请检查网络状态";                               // 118
constexpr const char* IDS_LOGIN_COUNTDOWN = "登录中请稍等 [ %d ]";                                  // 119
constexpr const char* IDS_LOGIN_NET_ERROR = "登录错误，请检查网络状态";                             // 120
constexpr const char* IDS_INVALID_USER = "请输入合法用户名";                                        // 121
constexpr const char* IDS_INVALID_PASSWORD = "请输入合法的登录密码";                                // 122
constexpr const char* IDS_LISTENING_6 = "告警监听中......";                                         // 123
constexpr const char* IDS_LISTENING_5 = "告警监听中.....";                                          // 124
constexpr const char* IDS_LISTENING_4 = "告警监听中....";                                           // 125
constexpr const char* IDS_LISTENING_3 = "告警监听中...";                                            // 126
constexpr const char* IDS_LISTENING_2 = "告警监听中..";                                             // 127
constexpr const char* IDS_LISTENING_1 = "告警监听中.";                                              // 128
constexpr const char* IDS_WELCOME = " 欢迎您：%s ";                                                 // 129
constexpr const char* IDS_HISTORY_TIP = "此处只展示最近 %d 条告警记录";                             // 130
constexpr const char* IDS_WARN_COUNT = "%d 条告警历史，%d 条未读";                                  // 131

// Texts of the automatic reconnection, numbered after the program's first entries (101 to 131). %s is the
// time of the next attempt, "HH:MM:SS"; in the tips the run environment comes first, as in 111 and 113.
constexpr const char* IDS_RECONNECT_WAIT = "与服务器连接丢失，将于 %s 自动重新登录";                 // 150
constexpr const char* IDS_RECONNECT_CLOCK = "系统时间有误，将于 %s 自动重新登录";                    // 151
constexpr const char* IDS_TIP_RECONNECT_ENV = "Orvane监控\n运行环境：%s \n - 连接丢失，%s 重新登录"; // 152
constexpr const char* IDS_TIP_RECONNECT = "Orvane监控\n - 连接丢失，%s 重新登录";                    // 153

// Texts of the program's own, for desktops without a tray.
constexpr const char* IDS_MINI_TO_TASKBAR = "最小化到任务栏";

// Desktop notifications (no entries of the table): the summary naming the service, for one warning and for a
// burst of several while the notification is still shown, and the label of its default action.
constexpr const char* IDS_NOTIFY_SUMMARY = "Orvane监控：收到新告警";
constexpr const char* IDS_NOTIFY_SUMMARY_COUNT = "Orvane监控：收到 %d 条新告警";
constexpr const char* IDS_NOTIFY_ACTION = "查看告警";
