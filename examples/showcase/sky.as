// The backdrop behind every part: a noise texture made at load time and coloured by sky.fx.
// Each part has its own palette; they cross-fade over a second at the part changes.
import extern float shimmer;
texture cloud;
effect sky;

void init()
{
    cloud = createTexture(128, 128);
    cloud.noise(3.0f, 4.0f);
    // Wrap both ways so the texture keeps tiling.
    cloud.blur(1.5f, 1.5f, 1);
    sky = createEffectFromFile("sky.fx");
}

// Palettes per part: deep, mid, high.
void palette(int part, vector3 &out deep, vector3 &out mid, vector3 &out high)
{
    if (part == 0) { deep = vector3(0.02f, 0.02f, 0.08f); mid = vector3(0.28f, 0.08f, 0.42f); high = vector3(0.95f, 0.55f, 0.3f); }
    else if (part == 1) { deep = vector3(0.01f, 0.01f, 0.04f); mid = vector3(0.12f, 0.04f, 0.2f); high = vector3(0.8f, 0.3f, 0.9f); }
    else if (part == 2) { deep = vector3(0.0f, 0.03f, 0.07f); mid = vector3(0.02f, 0.2f, 0.3f); high = vector3(0.3f, 0.95f, 0.85f); }
    else if (part == 3) { deep = vector3(0.05f, 0.03f, 0.03f); mid = vector3(0.3f, 0.16f, 0.1f); high = vector3(1.0f, 0.75f, 0.45f); }
    else if (part == 4) { deep = vector3(0.03f, 0.0f, 0.06f); mid = vector3(0.35f, 0.05f, 0.3f); high = vector3(0.3f, 0.8f, 1.0f); }
    else { deep = vector3(0.01f, 0.01f, 0.03f); mid = vector3(0.1f, 0.06f, 0.2f); high = vector3(0.7f, 0.5f, 0.9f); }
}

vector3 lerp3(vector3 a, vector3 b, float k) { return a + (b - a) * k; }

void render(float t)
{
    // The part boundaries come from the time tags.
    float bounds0 = getTimeTag("hall"), bounds1 = getTimeTag("creature"),
          bounds2 = getTimeTag("breakdown"), bounds3 = getTimeTag("finale"),
          bounds4 = getTimeTag("credits");
    int part = 0;
    float since = t;
    if (t >= bounds4) { part = 5; since = t - bounds4; }
    else if (t >= bounds3) { part = 4; since = t - bounds3; }
    else if (t >= bounds2) { part = 3; since = t - bounds2; }
    else if (t >= bounds1) { part = 2; since = t - bounds1; }
    else if (t >= bounds0) { part = 1; since = t - bounds0; }
    vector3 d0, m0, h0, d1, m1, h1;
    palette(part, d1, m1, h1);
    palette(part > 0 ? part - 1 : 0, d0, m0, h0);
    float k = smoothstep(0.0f, 1.0f, since);
    sky.setParamVector("deep", lerp3(d0, d1, k));
    sky.setParamVector("mid", lerp3(m0, m1, k));
    sky.setParamVector("high", lerp3(h0, h1, k));
    sky.setParamFloat("time", t);
    sky.setParamFloat("level", shimmer);
    // The intro rises out of black.
    sky.setParamFloat("brightness", smoothstep(0.0f, 4.0f, t));
    sky.setParamTexture("noiseTexture", cloud);
    uint passes = 0;
    sky.begin(passes, 0);
    for (uint p = 0; p < passes; p++) {
        sky.beginPass(p);
        cloud.renderOverlayForVertexShader(0, 0);
        sky.endPass();
    }
    sky.end();
    clearZBuffer();
}
