// Reads what the other scenes publish: the shared level, the camera and the "orbit" path.
import extern float level;

bool reported = false;

void init() { logPrint("init meter\n"); }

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
