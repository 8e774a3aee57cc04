// Loads an effect whose headers include the next one twice, 26 deep, without guards.
effect e;
void init() { e = createEffectFromFile("d.fx"); }
void render(float t) { logPrint("tick "); }
