#include "../near.fxh"
