#include "h23.fxh"
#include "h23.fxh"
