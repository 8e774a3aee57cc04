#include "h6.fxh"
#include "h6.fxh"
