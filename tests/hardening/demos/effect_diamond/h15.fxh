#include "h16.fxh"
#include "h16.fxh"
