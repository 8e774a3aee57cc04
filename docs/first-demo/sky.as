// The background: red rises with the "glow" curve, blue comes from main.demo.
extern float blue = 0.25;

void render(float t)
{
    clearColorBuffer(color(getCurveData("glow") * 0.5f, 0.1f, blue, 1));
}
