#pragma once
// Same header under the spelling Windows code also uses.
#include "windows.h"
