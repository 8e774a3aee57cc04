#include "h10.fxh"
#include "h10.fxh"
