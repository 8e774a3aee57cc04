#include "h24.fxh"
#include "h24.fxh"
