#include "h26.fxh"
#include "h26.fxh"
