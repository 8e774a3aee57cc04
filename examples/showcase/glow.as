// Glow over everything drawn so far: the picture is copied into a small render target, blurred
// there and added back on top; stronger in the finale and on the kicks.
import extern float kick;
texture first, second;
postProcess blur;

void init()
{
    first = createRenderTarget(160, 120);
    second = createRenderTarget(160, 120);
    blur = createBlur(160, 120, 1.2);
}

void render(float t)
{
    float amount = 0.3f;
    if (t >= getTimeTag("hall"))
        amount = 0.45f + 0.25f * kick;
    if (t >= getTimeTag("breakdown"))
        amount = 0.35f + 0.2f * kick;
    if (t >= getTimeTag("finale"))
        amount = 0.75f + 0.35f * kick;
    if (t >= getTimeTag("credits"))
        amount = 0.4f;
    blur.executePostProcess(first, second, 1.0f);
    pushRenderState();
    pushTextureStageState(0);
    drawOp_enableZ(0);
    blendOp_additiveBlendingFactor(min(1.0f, amount));
    first.renderScaledOverlay(0, 0, 1, 1);
    popTextureStageState(0);
    popRenderState();
}
