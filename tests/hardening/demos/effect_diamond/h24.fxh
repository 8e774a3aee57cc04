#include "h25.fxh"
#include "h25.fxh"
