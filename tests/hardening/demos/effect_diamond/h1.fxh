#include "h2.fxh"
#include "h2.fxh"
