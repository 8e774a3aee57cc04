// Sprites: a sorted particle row, a ribbon, a screen line and a trail wearing the flat badge,
// then bitmap-font text (a font made from DejaVu Sans Mono while the demo builds) on a line, in
// a block and around a circle. The timeline camera stands at (0, 0, -5) looking at the origin,
// so every place below is on the z = 0 plane and its pixels follow from the numbers.
texture badge;
font mono;
trails path;
line rule;
vectorN particles;

void init()
{
    badge = createTextureFromFile("tex\\badge.png");
    mono = createFontFromFile("mono");
    for (int i = 0; i < 4; ++i) {
        particles.push_back(-3 + 0.8f * i);
        particles.push_back(2);
        particles.push_back(0);
    }
}

void render(float t)
{
    pushRenderState();
    pushTextureStageState(0);
    clearAllBuffers(color(0, 0, 0, 1));
    drawOp_enableZ(0);
    drawOp_noCull();
    blendOp_null();
    textureOp_null();
    badge.setCurrent(0);

    // Four particles of half size 0.3, drawn far to near.
    drawBillboards(particles, 0.3f, 1);
    // A ribbon 0.3 units wide along y = -0.5.
    draw3DLine(vector3(-1, -0.5f, 0), vector3(-3, -0.5f, 0), 0.15f);
    // A trail of the last second behind a point moving right along y = -1.5 at one unit a second.
    float x = -3 + fract(t / 3) * 3;
    path.registerTimePosition(0, t, vector3(x, -1.5f, 0));
    path.draw(0.2f, t, 16, 1);
    // A green screen line five pixels wide along y = -2.2.
    rule.draw(vector3(-3, -2.2f, 0), vector3(-1, -2.2f, 0), color(0, 1, 0, 1), 5);

    // Text: white glyphs on black.
    mono.drawString(vector3(0.3f, 2.4f, 0), 0.15f, "SPRITES");
    mono.drawTextBlock(vector3(0.3f, 1.5f, 0), vector3(0, 0, 0), vector3(16, 5, 0), 0.1f, 0, 0,
                       "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG");
    mono.drawStringCircle(vector3(2.3f, -1.2f, 0), 0.1f, 1, 0,
                          "ROUND AND ROUND AND ROUND AND ROUND AND ROUND AND ROUND ");
    popTextureStageState(0);
    popRenderState();
}
