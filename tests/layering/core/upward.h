#pragma once
// Goes up: the core may not know about values.
#include "values/vc.h"
#include "core/ok.h"
