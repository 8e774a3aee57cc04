// Lives in an included description: its span is mapped into the include's, and it is drawn with
// the include scene's placement.
bool reported = false;

void init() { logPrint("init beat\n"); }

void render(float t)
{
    if (reported)
        return;
    reported = true;
    matrix4 world;
    getWorldMatrix(world);
    logPrint1f("beat", getSceneStart());
    logPrint1f(" to", getSceneEnd());
    logPrint1v(" at", vector3(0, 0, 0) * world);
    logPrint("\n");
}
