#include "h1.fxh"
#include "h1.fxh"
