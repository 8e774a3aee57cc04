// Radiance transfer: a floor precomputed at start under a roof over its left half (the roof
// casts the shadow and is not drawn), lit by the light scheme prtSun whose one light swings
// slowly from side to side, so the shadow's edge moves while the left half stays darker.
prt ground;
effect prtEffect;

void init()
{
    ground = createSharedPRTWithLighting("ground", "prtSun");
    prtEffect = createEffectFromFile("prt.fx");
}

void render(float t)
{
    setLightSchemePos("prtSun", 0, vector3(0.25f * sin(t), 1, 0));
    clearZBuffer();
    matrix4 view; view.lookAt(vector3(0, 6, 0), vector3(0, 0, 0), vector3(0, 0, 1));
    matrix4 projection; projection.perspective(0.785398f, 1.333333f, 1, 100);
    setViewMatrix(view);
    setProjectionMatrix(projection);
    matrix4 world; world.identity();
    setWorldMatrix(world);
    blendOp_null();
    drawOp_noCull();
    ground.renderEffect(prtEffect);
}
