#include "h13.fxh"
#include "h13.fxh"
