#pragma once
// The subset of the Win32 API that our programs call, implemented for Linux.
//
// Program code includes <windows.h> exactly as on Windows and calls these
// functions unchanged; the Linux counterparts are described beside each one.
// Extensions that only exist here (sender process id, time-out of
// SendMessage, where the taskkill/tasklist stand-ins live, path and command
// line conventions) are declared in Win32Port.h, which this header includes.
//
// Text: the A functions take UTF-8. Wide text is wchar_t, which is 32 bits
// here: pass L"..." literals or QString::toStdWString().c_str(). Never cast
// QString::utf16() to LPCWSTR; the W functions also accept const char16_t*
// and const ushort* (QString::utf16()) directly for that reason.

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- basic types
#define WINAPI
#define APIENTRY
#define CALLBACK
#define WINAPIV
#define CONST const
#ifndef VOID
#define VOID void
#endif

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef uint64_t DWORD64;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int INT;
typedef unsigned int UINT;
typedef short SHORT;
typedef unsigned short USHORT;
typedef char CHAR;
typedef wchar_t WCHAR;
typedef float FLOAT;
typedef BOOL *PBOOL, *LPBOOL;
typedef BYTE *PBYTE, *LPBYTE;
typedef DWORD *PDWORD, *LPDWORD;
typedef LONG *PLONG, *LPLONG;
typedef void *PVOID, *LPVOID;
typedef const void *LPCVOID;
typedef intptr_t INT_PTR, LONG_PTR;
typedef uintptr_t UINT_PTR, ULONG_PTR, DWORD_PTR, SIZE_T;
typedef intptr_t SSIZE_T;

typedef char *LPSTR, *PSTR;
typedef const char *LPCSTR, *PCSTR;
typedef wchar_t *LPWSTR, *PWSTR;
typedef const wchar_t *LPCWSTR, *PCWSTR;
#ifdef UNICODE
typedef wchar_t TCHAR;
typedef LPWSTR LPTSTR;
typedef LPCWSTR LPCTSTR;
#else
typedef char TCHAR;
typedef LPSTR LPTSTR;
typedef LPCSTR LPCTSTR;
#endif

typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef WORD ATOM;

// HWND is the native window id Qt reports (QWidget::winId()); under xcb it is
// the X11 window id. Cast either way: (HWND)w->winId(), (WId)hwnd.
struct HWND__;
typedef HWND__ *HWND;
struct HINSTANCE__;
typedef HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef void *HANDLE;
typedef HANDLE *PHANDLE, *LPHANDLE;
struct HDC__;
typedef HDC__ *HDC;
typedef HANDLE HKEY;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#define NULL 0
#endif
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
#define MAKEWORD(a, b) ((WORD)(((BYTE)(((DWORD_PTR)(a)) & 0xff)) | ((WORD)((BYTE)(((DWORD_PTR)(b)) & 0xff))) << 8))
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))

#ifdef UNICODE
#define TEXT(s) L##s
#else
#define TEXT(s) s
#endif
#ifndef _T
#define _T(s) TEXT(s)
#endif

// ---------------------------------------------------------------- structures
typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE, *LPSIZE;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT *LPCRECT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

typedef struct tagCOPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    PVOID lpData;
} COPYDATASTRUCT, *PCOPYDATASTRUCT;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// ---------------------------------------------------------------- constants
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_SHOWWINDOW 0x0018
#define WM_COPYDATA 0x004A
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_LBUTTONDOWN 0x0201
#define WM_USER 0x0400
#define WM_APP 0x8000

#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(intptr_t)-1)
#define HWND_NOTOPMOST ((HWND)(intptr_t)-2)

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOCOPYBITS 0x0100
#define SWP_NOOWNERZORDER 0x0200
#define SWP_NOSENDCHANGING 0x0400
#define SWP_ASYNCWINDOWPOS 0x4000

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_NUMLOCK 0x90

#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_NOT_OWNER 288L
#define ERROR_MESSAGE_SYNC_ONLY 1159L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_TIMEOUT 1460L

// ShellExecute results at or below 32 are errors.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_TIMEOUT 0x00000102L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)

// ---------------------------------------------------------------- window messages
// Messages travel between processes of the same user through each process's
// message port (started by itself in every Qt GUI process that links this
// layer). The receiver gets them through Qt's native-event path with the
// event type "windows_generic_MSG" and a MSG*: first the application's native
// event filters, then the target window's nativeEvent().

// Queues the message for the window and returns at once. TRUE when it was
// handed to the receiver's port. WM_COPYDATA cannot be posted
// (FALSE, ERROR_MESSAGE_SYNC_ONLY).
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Waits until the receiver's handler has returned its LRESULT and returns it.
// While waiting, messages sent to this process are served, so two programs
// that send to each other do not deadlock. Gives up after the bound of
// Win32SetSendMessageTimeout() and returns 0 (GetLastError() ERROR_TIMEOUT).
// For WM_COPYDATA, lParam is a COPYDATASTRUCT*; exactly cbData bytes travel and
// the receiver gets a COPYDATASTRUCT in its own memory (no terminator added).
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Sends the message as SendMessage does, but returns at once: the wait for
// the receiver's answer happens away from the calling thread, and
// lpResultCallBack(hWnd, Msg, dwData, result) is called from the calling
// thread's event loop once the receiver's handler has returned (at once,
// before this returns, for a window of the calling thread, as on Windows).
// Unlike Windows, a receiver that never answers does not leave the callback
// waiting for ever: the bound of SendMessage applies, and the callback then
// comes with 0. Messages whose parameters carry pointers (WM_COPYDATA)
// cannot be sent this way (FALSE, ERROR_MESSAGE_SYNC_ONLY).
typedef VOID (CALLBACK *SENDASYNCPROC)(HWND hWnd, UINT uMsg, ULONG_PTR dwData, LRESULT lResult);
BOOL SendMessageCallbackW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, SENDASYNCPROC lpResultCallBack,
                          ULONG_PTR dwData);
BOOL SendMessageCallbackA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, SENDASYNCPROC lpResultCallBack,
                          ULONG_PTR dwData);
BOOL SendMessageCallback(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, SENDASYNCPROC lpResultCallBack,
                         ULONG_PTR dwData);

// Extension: the process id of the sender of the message being delivered
// right now (valid inside a native event filter or nativeEvent() that handles
// a message of this layer; this process's id for its own messages), 0 outside
// a delivery.
DWORD GetMessageSenderProcessId();

// ---------------------------------------------------------------- windows (X11)
// These act on real X11 windows when the program runs on xcb. A window of the
// own process is handled through Qt on any platform; another process's window
// without an X11 display gives the failure value.

// TRUE when the handle names an existing window (X11), or, without X11, a
// window published by a live process of this user.
BOOL IsWindow(HWND hWnd);
// The process that owns a window: the publisher of the handle in the message
// layer's registry, else the window's _NET_WM_PID. Fills *lpdwProcessId (when
// given) and returns it; 0 when the window is unknown. (Windows returns the
// thread id; here the process id stands in, callers only test it for 0.)
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
// Top-level window by class and title. The class may be null; "Qt5QWindow..."
// classes (Qt's own on Windows) match any Qt window; other classes are compared
// with WM_CLASS. The title is the window's name.
HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);
HWND FindWindow(LPCSTR lpClassName, LPCSTR lpWindowName);
HWND FindWindow(LPCWSTR lpClassName, LPCWSTR lpWindowName);
// Makes hWndChild a child of hWndNewParent (null: the root window); returns
// the previous parent, or null on failure.
HWND SetParent(HWND hWndChild, HWND hWndNewParent);
// The window that hWnd lies in (X11); null for a top-level window (on the
// root window, or in a window manager's frame), a window that is gone, or
// without X11.
HWND GetParent(HWND hWnd);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
// HWND_TOPMOST / HWND_NOTOPMOST set / clear the window's "above" state
// (_NET_WM_STATE_ABOVE) and raise it; HWND_TOP raises, HWND_BOTTOM lowers;
// another window's handle places hWnd directly below that window.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase);
BOOL ShowWindow(HWND hWnd, int nCmdShow);

// Bit 0: the toggle state (caps lock from the real X11 keyboard), bit 15 (a
// negative result): the key is down (shift, control, alt). 0 without X11.
SHORT GetKeyState(int nVirtKey);

// ---------------------------------------------------------------- handles, mutex
// A "Global\\..." mutex is one for the whole machine (every user): a Unix
// socket bound to a name in the kernel's abstract namespace, held by the
// first process that binds it and freed by the kernel when that process lets
// go or dies; there is no file anyone could delete, replace or leave behind.
// Any other name is one per user: a lock on a file in the user's private
// runtime folder. It is never waited on: CreateMutexW either takes it
// (GetLastError() 0) or finds it held (GetLastError() ERROR_ALREADY_EXISTS,
// the returned handle owns nothing); when it cannot be tried at all it
// returns NULL with ERROR_ACCESS_DENIED (Win32LastMutexFailure() says why).
// A machine-wide holder answers who it is (Win32MutexHolderOf). It is
// released by ReleaseMutex, CloseHandle or the death of its holder; a started
// child never inherits it.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, const char16_t *lpName);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, const unsigned short *lpName);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);
BOOL CloseHandle(HANDLE hObject);

// ---------------------------------------------------------------- process
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
// Process environment. The name is matched without regard to case, as
// Windows does, so "path" sets an existing PATH. A null value removes it.
BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
BOOL SetEnvironmentVariableW(const char16_t *lpName, const char16_t *lpValue);
BOOL SetEnvironmentVariableW(const unsigned short *lpName, const unsigned short *lpValue);
BOOL SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
// hModule null: the program file; otherwise the shared object (or program)
// whose handle GetModuleHandleExA gave. Returns the characters copied; a
// buffer that is too small gets the truncated, zero-ended name, the result is
// nSize and GetLastError() ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileName(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleFileName(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS: the module holding that address;
// otherwise a null name gives the program itself.
BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE *phModule);
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
// Milliseconds since boot (monotonic clock), wrapping like Windows.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD dwMilliseconds);
// A pseudo handle of the own process. TerminateProcess ends only the own
// process (at once, no clean-up, with the exit code); any other handle fails.
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

// ---------------------------------------------------------------- shell
// "open" (or a null verb) on a program inside the program folder
// (QCoreApplication::applicationDirPath() and below) starts it detached with
// lpParameters split into arguments as Windows does, without a shell; on a
// folder or a URL it opens it through QDesktopServices. Other files are
// refused. Result > 32 on success, else SE_ERR_FNF, SE_ERR_ACCESSDENIED,
// SE_ERR_NOASSOC. "\\" in paths is accepted.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                        LPCSTR lpDirectory, INT nShowCmd);
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, INT nShowCmd);
HINSTANCE ShellExecute(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                       LPCSTR lpDirectory, INT nShowCmd);
HINSTANCE ShellExecute(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                       LPCWSTR lpDirectory, INT nShowCmd);

// ---------------------------------------------------------------- files
// Writes key=value into [section] of an INI file, keeping every other line.
// A null key removes the section, a null value removes the key. The file and
// section are created as needed; the file is replaced atomically.
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);
BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName);
BOOL WritePrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);
BOOL WritePrivateProfileString(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName);
// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_NORMAL for a file,
// INVALID_FILE_ATTRIBUTES when the path does not exist.
DWORD GetFileAttributesA(LPCSTR lpFileName);
DWORD GetFileAttributesW(LPCWSTR lpFileName);
DWORD GetFileAttributes(LPCSTR lpFileName);
DWORD GetFileAttributes(LPCWSTR lpFileName);
// One folder; FALSE with ERROR_ALREADY_EXISTS or ERROR_PATH_NOT_FOUND.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL CreateDirectory(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL CreateDirectory(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

#include "Win32Port.h"
