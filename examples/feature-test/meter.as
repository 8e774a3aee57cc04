// Reads what the others publish: the shared level, the camera, the "orbit" path and the
// description's light scheme.
import extern float level;

bool reported = false;

void init()
{
    logPrint("init meter\n");
    // The description's "warm" scheme: its last entry is the one a light keeps.
    light sun;
    sun.loadLightScheme("warm");
    logPrint1f("warm light red", sun.diffuse.r);
    logPrint1v(" direction", sun.direction);
    logPrint("\n");
}

void render(float t)
{
    if (reported || t < 3)
        return;
    reported = true;
    logPrint1f("meter level", level);
    logPrint1f(" camera z", getCameraPos().z);
    logPrint1v(" orbit", getPathData("orbit"));
    logPrint("\n");
}
