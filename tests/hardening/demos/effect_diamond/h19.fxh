#include "h20.fxh"
#include "h20.fxh"
