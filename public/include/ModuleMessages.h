/*
 * Shared message numbers for the main program and its module applications. Both are built
 * separately and talk through Windows messages, so changing any value or TokenKind number breaks
 * whichever side was not rebuilt.
 */
#pragma once
// Window messages between the main program and its module applications;
// both sides of the protocol take the numbers from here.

#include <windows.h>

// Giving the enum UINT as its underlying type lets each value pass directly as a message id
// without a cast.
enum ModuleMessage : UINT {
    // The decimal comments assume WM_USER is 0x400 (1024): 1024 + 1001 = 2025.
    WM_SUBAPP_CLOSE = WM_USER + 1001,           // 2025
    WM_VELORN_HIDE = WM_USER + 1002,            // 2026
    WM_SUBAPP_SETPARENT = WM_USER + 1012,       // 2036
    WM_PROCESS_GETPUSHEDMSG = WM_USER + 1019,   // 2043
    WM_QUIT_ALL_PROCESS = WM_USER + 1024,       // 2048
    WM_SUBAPP_ENABLE_BAR = WM_USER + 1028,      // 2052
    WM_SUBAPP_UNREADMSG_NUM = WM_USER + 1030,   // 2054
    WM_SUBAPP_DISABLE_WND = WM_USER + 1032,     // 2056
    WM_FORCEUP_EXIT_PROCESS = WM_USER + 1034,   // 2058
    WM_ACESSTOKEN_LOSS_RELD = WM_USER + 1035,   // 2059
    WM_VELORN_MOVEEVENT = WM_USER + 1037,       // 2061
    WM_VELORN_SHOW = WM_USER + 1038,            // 2062
    WM_SUBAPP_HIDE = WM_USER + 1039,            // 2063
    WM_SUBAPP_SHOW = WM_USER + 1040,            // 2064
    WM_VELORN_RAISE = WM_USER + 1041,           // 2065
    WM_SUBAPP_MINIMIZE = WM_USER + 1042,        // 2066
    WM_SUBAPP_RESTORE = WM_USER + 1043,         // 2067
    WM_SUBAPP_ACTIVE = WM_USER + 1044,          // 2068
    WM_SUBAPP_REPORT_HWND = WM_USER + 1045,     // 2069
    WM_SUBAPP_ALARM_SOUND = WM_USER + 1046,     // 2070
    WM_SUBAPP_OPEN_PUSHEDMSG = WM_USER + 1047,  // 2071
    WM_SUBAPP_FULLSCREEN = WM_USER + 1048,      // 2072
    WM_TOPLEV_MOUSEPRESS = WM_USER + 1049,      // 2073
    WM_ANOTHER_LOGIN = WM_USER + 1050,          // 2074
    WM_SUBAPP_OPEN_SETTING = WM_USER + 1051,    // 2075
    WM_SUBAPP_LOG_OVERDUE = WM_USER + 1052,     // 2076
    WM_SUBAPP_FULLWIN = WM_USER + 1053,         // 2077
    WM_SUBAPP_DEVLOAD_WND = WM_USER + 1054,     // 2078
};

// dwData of a token update sent with WM_COPYDATA; wParam is the token kind.
const ULONG_PTR kTokenCopyData = 12;
// The explicit numbers are the wire values carried in wParam; reordering the names must not change
// them.
enum TokenKind { TokenSession = 0, TokenRefresh = 1, TokenAccess = 2, TokenTrustAccess = 3 };
