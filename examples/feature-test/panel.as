// Render-to-texture and overlays: a small target is cleared to green and gets the badge on its
// right half; it is then shown twice over the backdrop, plainly at the top left and added to
// the backdrop at the top right.
texture target;
texture badge;

void init()
{
    target = createRenderTarget(64, 64);
    badge = createTextureFromFile("tex\\badge.png");
    logPrint("init panel\n");
}

// Runs inside renderToTexture: the overlay covers the target's own size, from x = 32 on.
void fillTarget()
{
    badge.renderOverlay(32, 0);
}

void render(float t)
{
    target.renderToTexture("panel", "fillTarget", color(0, 0.5, 0, 1));
    target.renderScaledOverlay(-0.25, -0.25, 0.5, 0.5);
    blendOp_additiveBlending();
    target.renderScaledOverlay(0.25, -0.25, 0.5, 0.5);
}
