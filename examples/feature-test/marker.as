// Placed by the time tags "drop" and "fin" rather than by its own span.
void init() { logPrint("init marker\n"); }

void begin()
{
    logPrint1f("marker begins", getSceneStart());
    logPrint1f(" ends", getSceneEnd());
    logPrint1f(" tag", getTimeTag("drop"));
    logPrint("\n");
}

void render(float t) {}

void end() { logPrint("marker done\n"); }
