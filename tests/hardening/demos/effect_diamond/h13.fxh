#include "h14.fxh"
#include "h14.fxh"
