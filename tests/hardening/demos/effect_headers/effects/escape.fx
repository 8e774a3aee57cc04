#include "../../outside.fxh"
