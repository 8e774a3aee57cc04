#include "h12.fxh"
#include "h12.fxh"
