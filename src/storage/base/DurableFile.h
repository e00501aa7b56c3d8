#pragma once
// The durable file writes live in the platform layer, where the XML store reaches them too.
#include "platform/system/DurableFile.h"
