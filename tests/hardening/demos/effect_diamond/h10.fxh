#include "h11.fxh"
#include "h11.fxh"
