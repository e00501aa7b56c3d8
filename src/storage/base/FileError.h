#pragma once
// The file error lives in the platform layer, beside the durable file writes that raise it.
#include "platform/system/FileError.h"
