#include "transitions/extra/PanZoom.h"

#include <gtest/gtest.h>
