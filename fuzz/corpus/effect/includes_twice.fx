#pragma once
#include "common.fxh"
#include "common.fxh"
#include "self.fxh"
