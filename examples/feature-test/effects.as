// Effects: a sharp black and white edge blurred by the post-process, a box lit per pixel by an
// effect whose transforms the player binds, and a noise texture. The numbers here decide the
// pixels the end-to-end test expects.
texture edge;
texture first, second;
texture cloud;
postProcess blur;
effect lit;
mesh box;

// Left half white, right half black. Every row is the same, so the first is copied down: a
// call per texel of the whole texture would cost more than the rest of the demo's start.
void paintEdge(int w, int h, vectorN v)
{
    for (int x = 0; x < w; x++) {
        float c = x < w / 2 ? 1.0f : 0.0f;
        v.set4(x, c, c, c, 1.0f);
    }
    for (int y = 1; y < h; y++)
        v.copyN(0, y * w * 4, w * 4);
}

void init()
{
    edge = createTexture(320, 240);
    edge.fill("effects", "paintEdge");
    first = createRenderTarget(320, 240);
    second = createRenderTarget(320, 240);
    // K = 320 x 1.6 / 128 = 4 pixels.
    blur = createBlur(320, 240, 1.6);
    cloud = createTexture(64, 64);
    cloud.noise(4.0f, 3.0f);
    lit = createEffectFromFile("effect_lit.fx");
    box = createMeshFromFile("mesh_box.x");
}

matrix4 placed(float turn, vector3 at)
{
    matrix4 r; r.rotateAxis(vector3(0, 1, 0), turn);
    matrix4 m; m.translation(at);
    return r * m;
}

void render(float t)
{
    blendOp_null();
    textureOp_null();
    edge.renderOverlay(0, 0);
    blur.executePostProcess(first, second, 1.0f);
    blendOp_null();
    first.renderOverlay(0, 0);

    // 64 x 64 texels at pixels 224..287 x 24..87.
    cloud.renderScaledOverlay(0.3f, -0.266667f, 0.2f, 0.266667f);

    clearZBuffer();
    matrix4 view; view.lookAt(vector3(0, 0, -10), vector3(0, 0, 0), vector3(0, 1, 0));
    matrix4 projection; projection.perspective(0.785398f, 1.333333f, 1, 100);
    setViewMatrix(view);
    setProjectionMatrix(projection);
    setWorldMatrix(placed(0.5236f, vector3(-3, 1.2f, 0)));
    lit.setParamColor("tint", color(1, 0.5f, 0.2f, 1));
    lit.setParamVector("lightDirection", vector3(0, 0, 1));
    uint passes = 0;
    lit.begin(passes, 0);
    for (uint p = 0; p < passes; p++) {
        lit.beginPass(p);
        box.draw();
        lit.endPass();
    }
    lit.end();
}
