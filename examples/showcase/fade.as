// Transitions: a short white flash where a part begins on a crash, a dip to black around every
// other part change (both placed by the time tags), and the fade to black at the end.
texture black, white;

void paintWhite(int w, int h, vectorN v)
{
    for (int i = 0; i < w * h * 4; i++)
        v.set(i, 1.0f);
}

void init()
{
    black = createTexture(4, 4);
    white = createTexture(4, 4);
    white.fill("fade", "paintWhite");
}

// 1 at the tag, 0 from "width" seconds away on either side.
float near(float t, string tag, float width)
{
    return max(0.0f, 1.0f - abs(t - getTimeTag(tag)) / width);
}

void render(float t)
{
    float dark = max(near(t, "breakdown", 0.5f), near(t, "credits", 0.45f));
    dark = max(dark, near(t, "hall", 0.35f) * 0.8f);
    float end = getTimeTag("end");
    dark = max(dark, smoothstep(end - 2.6f, end - 0.4f, t));
    // Crashes open the main part and the finale.
    float flash = 0;
    if (t >= getTimeTag("creature") && t < getTimeTag("creature") + 0.6f)
        flash = 0.7f * (1 - (t - getTimeTag("creature")) / 0.6f);
    if (t >= getTimeTag("finale") && t < getTimeTag("finale") + 0.6f)
        flash = 0.8f * (1 - (t - getTimeTag("finale")) / 0.6f);
    pushRenderState();
    pushTextureStageState(0);
    drawOp_enableZ(0);
    textureOp_null();
    if (flash > 0) {
        blendOp_additiveBlendingFactor(flash);
        white.renderScaledOverlay(0, 0, 1, 1);
    }
    if (dark > 0) {
        blendOp_blend(min(1.0f, dark));
        black.renderScaledOverlay(0, 0, 1, 1);
    }
    popTextureStageState(0);
    popRenderState();
}
