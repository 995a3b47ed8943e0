/*
 * Asks the platform layer on every call whether translucent windows are blended.
 */
#include "Compositor.h"

#include "Win32Port.h"

bool IsCompositingManagerRunning()
{
    return Win32TranslucencyBlended();
}
