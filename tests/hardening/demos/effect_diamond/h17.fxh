#include "h18.fxh"
#include "h18.fxh"
