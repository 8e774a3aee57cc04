#include "h8.fxh"
#include "h8.fxh"
