// The credits, from an included description: lines rise into place one after another and the
// fade scene takes the picture to black. Names starting with ..\ are read from the demo's top
// folder rather than this one.
font sans;

void init()
{
    sans = createFontFromFile("..\\sans");
}

void credit(float at, float t, float y, float size, string &in text)
{
    float k = smoothstep(at, at + 0.7f, t);
    if (k <= 0.003f)
        return;
    float step = 1.2f * size;
    textureOp_modulate(1, k);
    blendOp_additiveBlending();
    sans.drawStringFixed(vector3(-0.5f * step * (text.length() - 1), y - 0.25f * (1 - k), 0),
                         size, 1.0f, 0, text);
}

void render(float t)
{
    float local = t - getSceneStart();
    pushRenderState();
    pushTextureStageState(0);
    drawOp_enableZ(0);
    drawOp_noCull();
    credit(0.0f, local, 1.3f, 0.22f, "TAVIK");
    credit(0.5f, local, 0.5f, 0.075f, "CODE  THE TAVIK HELPERS");
    credit(0.9f, local, 0.15f, 0.075f, "MUSIC  TAVIK_MAKE_MUSIC");
    credit(1.3f, local, -0.2f, 0.075f, "LETTERS  DEJAVU");
    credit(1.7f, local, -0.55f, 0.075f, "ART  MAKE_SHOWCASE_ART");
    credit(2.4f, local, -1.2f, 0.06f, "THANKS FOR WATCHING");
    popTextureStageState(0);
    popRenderState();
}
