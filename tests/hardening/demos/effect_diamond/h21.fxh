#include "h22.fxh"
#include "h22.fxh"
