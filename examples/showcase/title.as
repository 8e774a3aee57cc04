// The intro: the title's letters arrive one per beat over the backdrop while dust drifts up,
// then the subtitle; everything leaves upwards before the hall. The intro camera stands at
// (0, 0, -5) looking at the origin, so the text lies on the z = 0 plane.
font sans;
texture glow;
vectorN dust;

void init()
{
    sans = createFontFromFile("sans");
    glow = createTextureFromFile("tex\\glow.dds");
}

float ease(float a, float b, float t) { return smoothstep(a, b, t); }

// A string centred on x = 0 with a fixed advance of one font unit (a line is two), which the
// layout spreads by 1.2.
void centred(float y, float size, float bright, string &in text)
{
    if (bright <= 0.003f)
        return;
    textureOp_modulate(1, min(1.0f, bright));
    blendOp_additiveBlending();
    float step = 1.2f * size;
    sans.drawStringFixed(vector3(-0.5f * step * (text.length() - 1), y, 0), size, 1.0f, 0, text);
}

void render(float t)
{
    float leave = ease(13.2f, 15.2f, t);
    pushRenderState();
    pushTextureStageState(0);
    drawOp_enableZ(0);
    drawOp_noCull();

    // Dust: 48 motes rising slowly, each on its own loop.
    dust = vectorN();
    for (int i = 0; i < 48; i++) {
        float h = fract(sin(i * 12.9898f) * 43758.547f);
        float g = fract(sin(i * 78.233f) * 12345.679f);
        float y = -2.4f + fract(h + t * (0.03f + 0.04f * g)) * 4.8f;
        dust.push_back(-3.2f + 6.4f * g + 0.2f * sin(t * 0.7f + i));
        dust.push_back(y);
        dust.push_back(-1.5f + 3.0f * h);
    }
    textureOp_modulate(1, 0.55f * (1 - leave));
    blendOp_additiveBlending();
    glow.setCurrent(0);
    drawBillboards(dust, 0.05f, 0);

    // T A V I K: one letter a beat from 1.92 s (bar 2).
    string word = "TAVIK";
    float rise = leave * 3.0f;
    for (int i = 0; i < 5; i++) {
        float at = 1.92f + 0.96f * i;
        float k = ease(at, at + 0.8f, t) * (1 - leave);
        if (k <= 0.003f)
            continue;
        string letter;
        substr(word, i, 1, letter);
        textureOp_modulate(1, k);
        blendOp_additiveBlending();
        float drop = (1 - k) * 0.6f;
        // Each letter centred on its own place, so narrow ones keep the rhythm.
        sans.drawStringFixed(vector3(0.82f * (i - 2), 0.75f + drop + rise, 0), 0.45f, 1.0f, 0, letter);
    }
    centred(-0.45f + rise, 0.09f, ease(7.68f, 9.6f, t) * (1 - leave),
            "A REAL-TIME DEMO PLAYER FOR LINUX");
    centred(-0.85f + rise, 0.068f, 0.8f * ease(9.6f, 11.5f, t) * (1 - leave),
            "SOUND, PICTURES AND MESHES MADE WHILE IT BUILDS");
    popTextureStageState(0);
    popRenderState();
}
