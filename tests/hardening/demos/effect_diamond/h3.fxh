#include "h4.fxh"
#include "h4.fxh"
