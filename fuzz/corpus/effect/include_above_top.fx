#include "fx/up.fxh"
float never;
