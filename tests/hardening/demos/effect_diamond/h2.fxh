#include "h3.fxh"
#include "h3.fxh"
