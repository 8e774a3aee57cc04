#include "h17.fxh"
#include "h17.fxh"
