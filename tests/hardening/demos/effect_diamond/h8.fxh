#include "h9.fxh"
#include "h9.fxh"
