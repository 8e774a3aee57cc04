#include "h19.fxh"
#include "h19.fxh"
