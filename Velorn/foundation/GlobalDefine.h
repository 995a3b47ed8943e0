#pragma once
// Every record of the main program in one include.
#include "CatalogueRecords.h"
#include "PushRecords.h"
#include "SessionRecords.h"
