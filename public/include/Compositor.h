#pragma once
// Whether translucent windows are blended with what lies behind them.
//
// On X11 that takes a compositing manager: the owner of the selection
// "_NET_WM_CM_S<screen>". Without one the X server shows a window's
// transparent pixels as black. The answer is asked of the display each time,
// so a manager that starts or stops while the program runs is followed.
// Platforms other than X11 (Wayland, offscreen) always blend.

bool IsCompositingManagerRunning();
