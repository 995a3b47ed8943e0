#pragma once
// Messages the peer program understands (see Win32Peer.cpp).

#include <windows.h>

namespace peer {
enum : UINT {
    Add = WM_USER + 1,       // returns wParam + lParam
    Block = WM_USER + 2,     // blocks its GUI thread for wParam ms
    CallBack = WM_USER + 3,  // sends message lParam (20, 22) to window wParam, returns that result + 1
    Who = WM_USER + 4,       // returns the sender's pid as it sees it
    Posted = WM_USER + 5,    // prints "POST w l sender"
    Mutual = WM_USER + 6,    // sends SlowAdd(lParam, 1) to window wParam, prints "MUTUAL result"
    SlowAdd = WM_USER + 7,   // waits 300 ms, returns wParam + lParam
    Quit = WM_USER + 8,
    Filtered = WM_USER + 9,  // consumed by a native event filter in the test
    Paints = WM_USER + 10,   // returns how often the window has been painted
    ScreenPos = WM_USER + 11, // returns where its top-left corner lies on the screen, x << 16 | y
};
}
