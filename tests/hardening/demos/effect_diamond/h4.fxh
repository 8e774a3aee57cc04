#include "h5.fxh"
#include "h5.fxh"
