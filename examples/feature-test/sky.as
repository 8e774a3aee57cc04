// The backdrop: its red follows the "glow" curve, its blue comes from the description. The
// current glow is shared with every active scene as "level".
extern float blue = 0.5;
extern global float level = 0;

void init() { logPrint("init sky\n"); }

void render(float t)
{
    level = getCurveData("glow");
    clearColorBuffer(color(level, 0.25, blue, 1));
}
