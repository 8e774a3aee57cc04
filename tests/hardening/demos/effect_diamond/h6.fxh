#include "h7.fxh"
#include "h7.fxh"
