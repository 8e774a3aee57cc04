#include "h21.fxh"
#include "h21.fxh"
