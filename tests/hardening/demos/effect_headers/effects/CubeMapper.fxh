#include "parts\inner.fxh"
float beside;
