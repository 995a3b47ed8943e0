/*
 * Marks the library's symbols as exported while building it and imported otherwise.
 */
#pragma once
#include <QtGlobal>

#if defined(PATCHPILOT_BUILD)
#define PATCHPILOT_EXPORT Q_DECL_EXPORT
#else
#define PATCHPILOT_EXPORT Q_DECL_IMPORT
#endif
