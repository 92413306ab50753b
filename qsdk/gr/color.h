// The colour type lives on the parse floor, the lowest that uses it.
#pragma once

#include "qsdk/parse/color.h"
