#include "h15.fxh"
#include "h15.fxh"
